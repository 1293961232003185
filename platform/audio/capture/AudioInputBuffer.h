// One block of captured audio as the capture layer hands it on: mono 32-bit
// float samples at a stated rate. The microphone delivers blocks at the
// source's own rate; the system-audio side converts to 16 kHz first.
#pragma once

#include <cstdint>
#include <vector>

namespace platform {

struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;

    [[nodiscard]] bool isUsable() const { return sampleRate > 0 && channelCount > 0; }
    bool operator==(const AudioFormat&) const = default;
};

struct AudioInputBuffer {
    double sampleRate = 0;
    std::vector<float> samples;  // one channel

    [[nodiscard]] std::uint32_t frameLength() const { return static_cast<std::uint32_t>(samples.size()); }
};

}  // namespace platform
