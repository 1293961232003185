// Channel mapping and libsoxr resampling behind AudioFormatConverter.
#include "platform/audio/AudioFormatConverter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace platform {

bool isSupportedInputSampleRate(double rate) noexcept {
    return rate >= kMinimumInputSampleRate && rate <= kMaximumInputSampleRate;
}

struct AudioFormatConverter::Resampler {
    soxr_t handle = nullptr;
    double ratio = 1.0;
    unsigned channels = 1;
    ~Resampler() {
        if (handle != nullptr) soxr_delete(handle);
    }
};

AudioFormatConverter::AudioFormatConverter(AudioFormat input, AudioFormat output, ResamplerQuality quality)
    : input_(input), output_(output) {
    if (!input.isValid() || !output.isValid() || !isSupportedInputSampleRate(input.sampleRate))
        throw AudioConversionError("cannot convert " + input.description() + " to " + output.description());
    if (input.channelCount != output.channelCount && output.channelCount != 1 && input.channelCount != 1)
        throw AudioConversionError("cannot map " + std::to_string(input.channelCount) + " channels to " +
                                   std::to_string(output.channelCount));
    if (input.sampleRate == output.sampleRate) return;

    resampler_ = std::make_unique<Resampler>();
    resampler_->ratio = output.sampleRate / input.sampleRate;
    resampler_->channels = static_cast<unsigned>(output.channelCount);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t qualitySpec =
        soxr_quality_spec(quality == ResamplerQuality::mastering ? SOXR_VHQ : SOXR_HQ, 0);
    // One thread: conversions already run on their callers' worker threads.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    resampler_->handle =
        soxr_create(input.sampleRate, output.sampleRate, resampler_->channels, &error, &io, &qualitySpec, &runtime);
    if (error != nullptr || resampler_->handle == nullptr)
        throw AudioConversionError(std::string("cannot create resampler: ") + (error ? error : "unknown error"));
}

AudioFormatConverter::AudioFormatConverter(AudioFormatConverter&&) noexcept = default;
AudioFormatConverter& AudioFormatConverter::operator=(AudioFormatConverter&&) noexcept = default;
AudioFormatConverter::~AudioFormatConverter() = default;

void AudioFormatConverter::mapChannels(std::span<const float> input, std::vector<float>& mapped) const {
    const auto inChannels = static_cast<std::size_t>(input_.channelCount);
    const auto outChannels = static_cast<std::size_t>(output_.channelCount);
    const std::size_t frames = input.size() / inChannels;
    mapped.resize(frames * outChannels);
    if (inChannels == outChannels) {
        std::copy_n(input.begin(), frames * inChannels, mapped.begin());
    } else if (outChannels == 1) {
        const float scale = 1.0f / static_cast<float>(inChannels);
        for (std::size_t frame = 0; frame < frames; ++frame) {
            const float* source = input.data() + frame * inChannels;
            float sum = 0.0f;
            for (std::size_t channel = 0; channel < inChannels; ++channel) sum += source[channel];
            mapped[frame] = sum * scale;
        }
    } else {
        for (std::size_t frame = 0; frame < frames; ++frame)
            std::fill_n(mapped.begin() + static_cast<std::ptrdiff_t>(frame * outChannels), outChannels, input[frame]);
    }
}

void AudioFormatConverter::convert(std::span<const float> interleavedInput, std::vector<float>& output) {
    if (!resampler_) {
        mapChannels(interleavedInput, mapped_);
        output.insert(output.end(), mapped_.begin(), mapped_.end());
        return;
    }
    std::span<const float> mapped = interleavedInput;
    if (input_.channelCount != output_.channelCount) {
        mapChannels(interleavedInput, mapped_);
        mapped = mapped_;
    }
    const std::size_t channels = resampler_->channels;
    const std::size_t frames = mapped.size() / channels;
    // Fed in blocks: handed a long signal at once, libsoxr buffers all of it
    // internally first, which costs about twice the time.
    constexpr std::size_t blockFrames = 16384;
    std::size_t consumed = 0;
    while (consumed < frames) {
        const std::size_t block = std::min(blockFrames, frames - consumed);
        const auto room = static_cast<std::size_t>(std::ceil(static_cast<double>(block) * resampler_->ratio)) + 64;
        const std::size_t base = output.size();
        output.resize(base + room * channels);
        std::size_t used = 0, produced = 0;
        const soxr_error_t error = soxr_process(resampler_->handle, mapped.data() + consumed * channels, block, &used,
                                                output.data() + base, room, &produced);
        output.resize(base + produced * channels);
        if (error != nullptr) throw AudioConversionError(std::string("resampling failed: ") + error);
        consumed += used;
        if (used == 0 && produced == 0) break;
    }
}

void AudioFormatConverter::finish(std::vector<float>& output) {
    if (!resampler_) return;
    const std::size_t channels = resampler_->channels;
    constexpr std::size_t drainFrames = 4096;
    for (;;) {
        const std::size_t base = output.size();
        output.resize(base + drainFrames * channels);
        std::size_t produced = 0;
        const soxr_error_t error =
            soxr_process(resampler_->handle, nullptr, 0, nullptr, output.data() + base, drainFrames, &produced);
        output.resize(base + produced * channels);
        if (error != nullptr) throw AudioConversionError(std::string("resampling failed: ") + error);
        if (produced == 0) break;
    }
}

}  // namespace platform
