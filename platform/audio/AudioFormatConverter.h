// Streaming conversion between two audio formats: channel reduction (the mean
// of all channels) or duplication of a mono channel, then sample-rate
// conversion with libsoxr. Input arrives in blocks of any size; finish()
// drains what the resampler still holds at the end of the stream.
#pragma once

#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/audio/AudioFormat.h"

namespace platform {

// The converter cannot be set up for these formats, or the resampler failed.
class AudioConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The input rates a conversion accepts. A rate outside them comes from a
// damaged or hostile header, and would make the resampler's buffers or its
// output enormous (a 4 KB file declaring 400 MHz, or 1 Hz).
inline constexpr double kMinimumInputSampleRate = 1000.0;
inline constexpr double kMaximumInputSampleRate = 768000.0;
[[nodiscard]] bool isSupportedInputSampleRate(double rate) noexcept;

enum class ResamplerQuality {
    standard,   // libsoxr's high quality: 20 bits, flat to 91% of the band
    mastering,  // libsoxr's very high quality: 28 bits, flat to 91% of the band
};

class AudioFormatConverter {
public:
    // Supports input rates from kMinimumInputSampleRate to
    // kMaximumInputSampleRate, and channel counts that are equal, reduce to
    // mono or spread a mono input; throws AudioConversionError otherwise.
    AudioFormatConverter(AudioFormat input, AudioFormat output, ResamplerQuality quality = ResamplerQuality::standard);
    AudioFormatConverter(AudioFormatConverter&&) noexcept;
    AudioFormatConverter& operator=(AudioFormatConverter&&) noexcept;
    ~AudioFormatConverter();

    [[nodiscard]] const AudioFormat& inputFormat() const noexcept { return input_; }
    [[nodiscard]] const AudioFormat& outputFormat() const noexcept { return output_; }

    // Converts interleaved input frames and appends the interleaved output frames
    // that are ready. Throws AudioConversionError when the resampler fails.
    void convert(std::span<const float> interleavedInput, std::vector<float>& output);
    // Ends the stream: appends everything the resampler still holds.
    void finish(std::vector<float>& output);

private:
    void mapChannels(std::span<const float> input, std::vector<float>& mapped) const;

    struct Resampler;
    AudioFormat input_;
    AudioFormat output_;
    std::unique_ptr<Resampler> resampler_;
    std::vector<float> mapped_;
};

}  // namespace platform
