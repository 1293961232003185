// Raw audio as a capture source delivers it: bytes in a described sample
// format, possibly without a description at all. The speech package copies it
// into an AudioPCMBuffer before converting it.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace platform {

enum class SampleFormat { float32, int16 };

struct AudioStreamDescription {
    double sampleRate = 0.0;
    int channelCount = 0;
    SampleFormat sampleFormat = SampleFormat::float32;
    // Several channels either interleaved frame by frame or one plane per channel.
    bool interleaved = true;

    [[nodiscard]] std::size_t bytesPerSample() const noexcept { return sampleFormat == SampleFormat::int16 ? 2 : 4; }
    bool operator==(const AudioStreamDescription&) const = default;
};

struct AudioSampleBuffer {
    std::optional<AudioStreamDescription> formatDescription;
    // Frames the data holds.
    std::size_t numSamples = 0;
    std::vector<std::byte> data;
};

}  // namespace platform
