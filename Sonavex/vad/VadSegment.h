// One stretch of speech found in a recording, in seconds from its start.
#pragma once

#include <cstdint>

#include "Sonavex/vad/VadSampleCount.h"

namespace sonavex {

struct VadSegment {
    double startTime = 0;
    double endTime = 0;

    [[nodiscard]] double duration() const noexcept { return endTime - startTime; }
    [[nodiscard]] std::int64_t startSample(int sampleRate = 16000) const noexcept {
        return sampleCountOf(startTime * sampleRate);
    }
    [[nodiscard]] std::int64_t endSample(int sampleRate = 16000) const noexcept {
        return sampleCountOf(endTime * sampleRate);
    }
    [[nodiscard]] std::int64_t sampleCount(int sampleRate = 16000) const noexcept {
        return saturatingSubtract(endSample(sampleRate), startSample(sampleRate));
    }
    bool operator==(const VadSegment&) const = default;
};

}  // namespace sonavex
