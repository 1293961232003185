// The step both LS-EEND extractors share after the spectrogram: natural-log
// mel values to base 10, minus the running mean of every frame so far
// (summed in double so that an hour of frames loses nothing).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "Sonavex/diarization/lseend/LSEENDFeatureConfig.h"

namespace sonavex {

// `frames` holds whole frames of `sums.size()` bands, frame after frame; the
// first of them is frame `firstFrameIndex` of the stream.
inline void normaliseLogMelFrames(std::span<float> frames, std::int64_t firstFrameIndex, std::vector<double>& sums) {
    const std::size_t bands = sums.size();
    if (bands == 0) return;
    const std::size_t count = frames.size() / bands;
    for (std::size_t f = 0; f < count; ++f) {
        const auto seen = static_cast<double>(firstFrameIndex + static_cast<std::int64_t>(f) + 1);
        float* frame = frames.data() + f * bands;
        for (std::size_t j = 0; j < bands; ++j) {
            const float x = frame[j] * lseendLogConversionFactor;
            sums[j] += static_cast<double>(x);
            frame[j] = x - static_cast<float>(sums[j] / seen);
        }
    }
}

}  // namespace sonavex
