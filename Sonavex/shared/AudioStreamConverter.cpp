#include "Sonavex/shared/AudioStreamConverter.h"

#include <new>

#include "Sonavex/shared/AudioConverterError.h"

namespace sonavex {

namespace {

void convertInto(platform::AudioFormatConverter& resampler, const platform::AudioPCMBuffer& buffer,
                 std::vector<float>& output) {
    try {
        resampler.convert(buffer.samples(), output);
    } catch (const platform::AudioConversionError& error) {
        throw AudioConverterError::conversionFailed(error.what());
    } catch (const std::bad_alloc&) {
        throw AudioConverterError::failedToCreateBuffer();
    }
}

std::vector<float> joined(std::vector<float> first, const std::vector<float>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

}  // namespace

AudioStreamConverter::AudioStreamConverter(platform::AudioFormat targetFormat) : converter_(targetFormat, false) {}

std::vector<float> AudioStreamConverter::convert(const platform::AudioPCMBuffer& buffer) {
    const platform::AudioFormat& format = buffer.format();
    // The target format needs no resampler, and three or more channels are
    // mixed and resampled per buffer by the converter's own rule.
    if (format == converter_.targetFormat() || format.channelCount >= 3) {
        const std::vector<float> converted = converter_.resampleBuffer(buffer);
        return joined(finish(), converted);
    }
    if (resampler_ && resampler_->inputFormat() == format) {
        std::vector<float> output;
        convertInto(*resampler_, buffer, output);
        return output;
    }
    if (!format.isValid() || !platform::isSupportedInputSampleRate(format.sampleRate))
        throw AudioConverterError::failedToCreateSourceFormat();
    std::optional<platform::AudioFormatConverter> next;
    try {
        next.emplace(format, converter_.targetFormat(), platform::ResamplerQuality::mastering);
    } catch (const platform::AudioConversionError&) {
        throw AudioConverterError::failedToCreateConverter();
    }
    std::vector<float> converted;
    convertInto(*next, buffer, converted);
    // What the resampler of the earlier format held comes before this buffer.
    std::vector<float> output = joined(finish(), converted);
    resampler_ = std::move(next);
    return output;
}

std::vector<float> AudioStreamConverter::finish() {
    std::vector<float> tail;
    if (!resampler_) return tail;
    std::optional<platform::AudioFormatConverter> ending = std::move(resampler_);
    resampler_.reset();
    try {
        ending->finish(tail);
    } catch (const platform::AudioConversionError& error) {
        throw AudioConverterError::conversionFailed(error.what());
    }
    return tail;
}

void AudioStreamConverter::reset() noexcept {
    resampler_.reset();
}

}  // namespace sonavex
