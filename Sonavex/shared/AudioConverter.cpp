// Conversion to the working format. Mono and stereo go through libsoxr at its
// highest quality; three or more channels take a plain average and linear
// interpolation, which keeps surround sources cheap and predictable. Source
// rates come from headers and callers, so they are checked before anything
// is sized by them, and files stream through the converter in fixed blocks.
#include "Sonavex/shared/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "platform/audio/AudioFile.h"
#include "platform/audio/AudioFormatConverter.h"

namespace sonavex {

namespace {

constexpr std::size_t maximumFramesPerConversion = std::numeric_limits<std::uint32_t>::max();
// Frames read from a file at a time, whatever rate its header declares.
constexpr std::size_t fileBlockFrames = 16384;

void checkSourceFormat(const platform::AudioFormat& format) {
    if (!format.isValid() || !platform::isSupportedInputSampleRate(format.sampleRate))
        throw AudioConverterError::failedToCreateSourceFormat();
}

platform::AudioFormatConverter makeConverter(const platform::AudioFormat& source,
                                             const platform::AudioFormat& destination) {
    try {
        return platform::AudioFormatConverter(source, destination, platform::ResamplerQuality::mastering);
    } catch (const platform::AudioConversionError&) {
        throw AudioConverterError::failedToCreateConverter();
    }
}

platform::AudioPCMBuffer makeBuffer(const platform::AudioFormat& format, std::size_t frames) {
    if (!format.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    if (frames > maximumFramesPerConversion) throw AudioConverterError::failedToCreateBuffer();
    try {
        return platform::AudioPCMBuffer(format, frames);
    } catch (const std::bad_alloc&) {
        throw AudioConverterError::failedToCreateBuffer();
    }
}

std::vector<float> channelZero(const platform::AudioPCMBuffer& buffer) {
    const auto channels = static_cast<std::size_t>(buffer.format().channelCount);
    const auto samples = buffer.samples();
    if (channels == 1) return {samples.begin(), samples.end()};
    std::vector<float> result(buffer.frameLength());
    for (std::size_t frame = 0; frame < result.size(); ++frame) result[frame] = samples[frame * channels];
    return result;
}

// One channel of converter output kept, the others dropped.
std::vector<float> firstChannel(std::vector<float> interleaved, int channelCount) {
    if (channelCount == 1) return interleaved;
    const auto channels = static_cast<std::size_t>(channelCount);
    std::vector<float> result(interleaved.size() / channels);
    for (std::size_t frame = 0; frame < result.size(); ++frame) result[frame] = interleaved[frame * channels];
    return result;
}

}  // namespace

AudioConverter::AudioConverter(std::optional<platform::AudioFormat> targetFormat, bool debug)
    : targetFormat_(targetFormat.value_or(workingFormat)), debug_(debug) {}

AudioConverter::AudioConverter(double sampleRate, bool debug)
    : targetFormat_(platform::AudioFormat{sampleRate, 1}), debug_(debug) {}

bool AudioConverter::isTargetFormat(const platform::AudioFormat& format) const noexcept {
    return format == targetFormat_;
}

std::vector<float> AudioConverter::extractMonoFloat32(const platform::AudioPCMBuffer& buffer) const {
    if (buffer.frameLength() == 0) return {};
    if (buffer.format().channelCount == 1) {
        const auto samples = buffer.samples();
        return {samples.begin(), samples.end()};
    }
    const platform::AudioFormat mono{buffer.format().sampleRate, 1};
    if (!mono.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    std::vector<float> result;
    try {
        result.reserve(buffer.frameLength());
        platform::AudioFormatConverter converter(buffer.format(), mono);
        converter.convert(buffer.samples(), result);
        converter.finish(result);
    } catch (const platform::AudioConversionError& error) {
        throw AudioConverterError::conversionFailed(error.what());
    } catch (const std::bad_alloc&) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    return result;
}

std::vector<float> AudioConverter::resampleAudioFile(const std::filesystem::path& file,
                                                     std::optional<std::size_t> stopAfter) const {
    platform::AudioFile audioFile(file);
    const platform::AudioFormat format = audioFile.processingFormat();
    if (audioFile.length() <= 0) return {};
    checkSourceFormat(format);
    const bool resampling = format.sampleRate != targetFormat_.sampleRate;
    std::optional<platform::AudioFormatConverter> resampler;
    if (resampling) resampler.emplace(makeConverter({format.sampleRate, 1}, {targetFormat_.sampleRate, 1}));

    std::vector<float> samples;
    try {
        const double expected =
            static_cast<double>(audioFile.length()) * targetFormat_.sampleRate / format.sampleRate + 1.0;
        double cap = static_cast<double>(maximumFramesPerConversion);
        if (stopAfter) cap = std::min(cap, static_cast<double>(*stopAfter) + fileBlockFrames);
        samples.reserve(static_cast<std::size_t>(std::min(expected, cap)));
    } catch (const std::exception&) {
        // A header may claim more frames than memory holds; the reads will tell.
    }
    // Each block is reduced to mono and resampled before the next is read, so
    // neither the file nor its mono mix ever sits in memory whole.
    platform::AudioPCMBuffer block = makeBuffer(format, fileBlockFrames);
    try {
        while (audioFile.framePosition() < audioFile.length()) {
            if (stopAfter && samples.size() > *stopAfter) return samples;
            const auto remaining = static_cast<std::size_t>(audioFile.length() - audioFile.framePosition());
            if (audioFile.read(block, std::min(remaining, fileBlockFrames)) == 0) break;
            const std::vector<float> mono = extractMonoFloat32(block);
            if (resampler)
                resampler->convert(mono, samples);
            else
                samples.insert(samples.end(), mono.begin(), mono.end());
        }
        if (resampler) resampler->finish(samples);
    } catch (const platform::AudioConversionError& error) {
        throw AudioConverterError::conversionFailed(error.what());
    } catch (const std::bad_alloc&) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    return samples;
}

std::vector<float> AudioConverter::resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                                       double destinationRate) const {
    const platform::AudioFormat source{sourceRate, 1};
    const platform::AudioFormat destination{destinationRate, 1};
    checkSourceFormat(source);
    if (!destination.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    return convertSamples(samples, source, destination);
}

std::vector<float> AudioConverter::resample(std::span<const float> samples, double sampleRate) const {
    if (samples.empty()) return {};
    if (sampleRate == targetFormat_.sampleRate) return {samples.begin(), samples.end()};
    return resampleWithAVAudio(samples, sampleRate, targetFormat_.sampleRate);
}

std::vector<float> AudioConverter::convertBuffer(const platform::AudioPCMBuffer& buffer,
                                                 const platform::AudioFormat& destination) const {
    checkSourceFormat(buffer.format());
    if (!destination.isValid()) throw AudioConverterError::failedToCreateSourceFormat();
    if (buffer.format().channelCount >= 3) return linearResample(buffer, destination);
    return convertSamples(buffer.samples(), buffer.format(), destination);
}

std::vector<float> AudioConverter::convertSamples(std::span<const float> interleaved,
                                                  const platform::AudioFormat& source,
                                                  const platform::AudioFormat& destination) const {
    platform::AudioFormatConverter converter = makeConverter(source, destination);
    const std::size_t frames = interleaved.size() / static_cast<std::size_t>(source.channelCount);
    const double capacity = std::ceil(destination.sampleRate / source.sampleRate * static_cast<double>(frames));
    if (capacity > static_cast<double>(maximumFramesPerConversion)) throw AudioConverterError::failedToCreateBuffer();

    std::vector<float> produced;
    try {
        produced.reserve(static_cast<std::size_t>(capacity) * static_cast<std::size_t>(destination.channelCount));
        converter.convert(interleaved, produced);
        converter.finish(produced);
    } catch (const platform::AudioConversionError& error) {
        throw AudioConverterError::conversionFailed(error.what());
    } catch (const std::bad_alloc&) {
        throw AudioConverterError::failedToCreateBuffer();
    }
    std::vector<float> result = firstChannel(std::move(produced), destination.channelCount);
    if (debug_ && frames > 0) {
        logger_.debug(
            "Audio conversion: " + std::to_string(frames) + " samples → " + std::to_string(result.size()) +
            " samples, ratio: " + std::to_string(static_cast<double>(result.size()) / static_cast<double>(frames)));
    }
    return result;
}

std::vector<float> AudioConverter::linearResample(const platform::AudioPCMBuffer& buffer,
                                                  const platform::AudioFormat& destination) const {
    const std::size_t frames = buffer.frameLength();
    const auto channels = static_cast<std::size_t>(buffer.format().channelCount);
    const auto samples = buffer.samples();

    std::vector<float> mono(frames);
    const float reciprocal = 1.0f / static_cast<float>(channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0.0f;
        for (std::size_t channel = 0; channel < channels; ++channel) sum += samples[frame * channels + channel];
        mono[frame] = sum * reciprocal;
    }
    const double sourceRate = buffer.format().sampleRate;
    if (sourceRate == destination.sampleRate) return mono;

    const double ratio = sourceRate / destination.sampleRate;
    const auto count = static_cast<std::size_t>(std::floor(static_cast<double>(frames) / ratio));
    std::vector<float> result(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double position = ratio * static_cast<double>(i);
        const auto k = static_cast<std::size_t>(std::floor(position));
        const auto fraction = static_cast<float>(position - static_cast<double>(k));
        if (k + 1 < frames)
            result[i] = (1.0f - fraction) * mono[k] + fraction * mono[k + 1];
        else if (k < frames)
            result[i] = mono[k];
    }
    if (debug_) {
        logger_.debug("Manual resampling: " + std::to_string(channels) + " channels → mono, " +
                      platform::sampleRateText(sourceRate) + "Hz → " +
                      platform::sampleRateText(destination.sampleRate) + "Hz");
    }
    return result;
}

std::vector<float> AudioConverter::resampleBuffer(const platform::AudioPCMBuffer& buffer) const {
    if (isTargetFormat(buffer.format())) {
        if (buffer.frameLength() == 0) return {};
        return channelZero(buffer);
    }
    return convertBuffer(buffer, targetFormat_);
}

platform::AudioPCMBuffer AudioConverter::extractAVAudioPCMBuffer(
    const platform::AudioSampleBuffer& sampleBuffer) const {
    if (!sampleBuffer.formatDescription) throw AudioConverterError::sampleBufferFormatMissing();
    const platform::AudioStreamDescription& description = *sampleBuffer.formatDescription;
    const platform::AudioFormat format{description.sampleRate, description.channelCount};
    platform::AudioPCMBuffer buffer = makeBuffer(format, sampleBuffer.numSamples);
    buffer.setFrameLength(sampleBuffer.numSamples);
    if (sampleBuffer.numSamples == 0) return buffer;

    const auto channels = static_cast<std::size_t>(description.channelCount);
    const std::size_t values = sampleBuffer.numSamples * channels;
    // Data shorter than its sample count promises is refused rather than read past.
    if (sampleBuffer.data.size() < values * description.bytesPerSample())
        throw AudioConverterError::sampleBufferCopyFailed(-1);

    const std::span<float> destination = buffer.samples();
    for (std::size_t value = 0; value < values; ++value) {
        float sample;
        if (description.sampleFormat == platform::SampleFormat::int16) {
            std::int16_t integer;
            std::memcpy(&integer, sampleBuffer.data.data() + value * 2, 2);
            sample = static_cast<float>(integer) / 32768.0f;
        } else {
            std::memcpy(&sample, sampleBuffer.data.data() + value * 4, 4);
        }
        // Planar data holds channel after channel; the buffer is interleaved.
        const std::size_t target = description.interleaved
                                       ? value
                                       : (value % sampleBuffer.numSamples) * channels + value / sampleBuffer.numSamples;
        destination[target] = sample;
    }
    return buffer;
}

std::vector<float> AudioConverter::resampleSampleBuffer(const platform::AudioSampleBuffer& sampleBuffer) const {
    return convertBuffer(extractAVAudioPCMBuffer(sampleBuffer), targetFormat_);
}

}  // namespace sonavex
