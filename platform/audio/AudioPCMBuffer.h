// A block of PCM audio in memory: float samples in a given format, with a
// fixed capacity in frames and the number of frames currently valid. Files are
// read into it, capture hands it over, and the converters take it in.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "platform/audio/AudioFormat.h"

namespace platform {

class AudioPCMBuffer {
public:
    // Throws std::invalid_argument for an invalid format.
    AudioPCMBuffer(AudioFormat format, std::size_t frameCapacity);
    // A buffer holding exactly the given interleaved frames.
    [[nodiscard]] static AudioPCMBuffer fromInterleaved(AudioFormat format, std::span<const float> samples);

    [[nodiscard]] const AudioFormat& format() const noexcept { return format_; }
    [[nodiscard]] std::size_t frameCapacity() const noexcept { return frameCapacity_; }
    [[nodiscard]] std::size_t frameLength() const noexcept { return frameLength_; }
    // Throws std::out_of_range beyond the capacity.
    void setFrameLength(std::size_t frames);

    // The valid frames, interleaved (frameLength × channelCount floats).
    [[nodiscard]] std::span<float> samples() noexcept;
    [[nodiscard]] std::span<const float> samples() const noexcept;
    // The whole storage, frameCapacity × channelCount floats.
    [[nodiscard]] std::span<float> storage() noexcept { return samples_; }
    [[nodiscard]] float sample(std::size_t frame, int channel) const {
        return samples_[frame * static_cast<std::size_t>(format_.channelCount) + static_cast<std::size_t>(channel)];
    }

private:
    AudioFormat format_;
    std::size_t frameCapacity_;
    std::size_t frameLength_ = 0;
    std::vector<float> samples_;
};

}  // namespace platform
