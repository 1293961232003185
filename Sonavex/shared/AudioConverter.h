// Turns whatever audio a caller has (a file, a PCM buffer in any format, a raw
// sample buffer from capture, or mono samples at some rate) into one channel
// of 32-bit float samples at the target rate, 16 kHz unless chosen otherwise:
// the working format every model of the speech package consumes.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioConverterError.h"
#include "platform/audio/AudioFormat.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/audio/AudioSampleBuffer.h"

namespace sonavex {

class AudioConverter {
public:
    // 32-bit float, 16000 Hz, one channel.
    static constexpr platform::AudioFormat workingFormat{16000.0, 1};

    // An absent format means the working format.
    explicit AudioConverter(std::optional<platform::AudioFormat> targetFormat = std::nullopt, bool debug = false);
    // Target: one channel at `sampleRate`.
    explicit AudioConverter(double sampleRate, bool debug = false);

    [[nodiscard]] const platform::AudioFormat& targetFormat() const noexcept { return targetFormat_; }

    // Reads the whole file in fixed blocks, mixes each to mono and streams it
    // through one resampler to the target rate. platform::AudioFileError passes
    // through for files that cannot be read; a source rate outside 1 kHz to
    // 768 kHz fails with failedToCreateSourceFormat. With `stopAfter`, reading
    // ends once more than that many samples were made, for callers that
    // refuse longer audio and need not hold what a lying header hides.
    [[nodiscard]] std::vector<float> resampleAudioFile(const std::filesystem::path& file,
                                                       std::optional<std::size_t> stopAfter = std::nullopt) const;
    // A copy of channel 0 when the buffer is in the target format, else a conversion.
    [[nodiscard]] std::vector<float> resampleBuffer(const platform::AudioPCMBuffer& buffer) const;
    // Mono samples at `sampleRate` to the target rate.
    [[nodiscard]] std::vector<float> resample(std::span<const float> samples, double sampleRate) const;
    // Copies the sample buffer into a PCM buffer and always converts it.
    [[nodiscard]] std::vector<float> resampleSampleBuffer(const platform::AudioSampleBuffer& sampleBuffer) const;
    // The sample buffer's frames as a PCM buffer of the same rate and channels.
    [[nodiscard]] platform::AudioPCMBuffer extractAVAudioPCMBuffer(
        const platform::AudioSampleBuffer& sampleBuffer) const;

private:
    [[nodiscard]] bool isTargetFormat(const platform::AudioFormat& format) const noexcept;
    [[nodiscard]] std::vector<float> resampleWithAVAudio(std::span<const float> samples, double sourceRate,
                                                         double destinationRate) const;
    [[nodiscard]] std::vector<float> convertBuffer(const platform::AudioPCMBuffer& buffer,
                                                   const platform::AudioFormat& destination) const;
    // Mono or stereo through libsoxr, fed block by block.
    [[nodiscard]] std::vector<float> convertSamples(std::span<const float> interleaved,
                                                    const platform::AudioFormat& source,
                                                    const platform::AudioFormat& destination) const;
    [[nodiscard]] std::vector<float> linearResample(const platform::AudioPCMBuffer& buffer,
                                                    const platform::AudioFormat& destination) const;
    [[nodiscard]] std::vector<float> extractMonoFloat32(const platform::AudioPCMBuffer& buffer) const;

    AppLogger logger_{"AudioConverter"};
    platform::AudioFormat targetFormat_;
    bool debug_;
};

}  // namespace sonavex
