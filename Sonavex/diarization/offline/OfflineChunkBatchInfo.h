// What the offline extraction keeps of one window while its audio waits in
// the FBank batch: where the window lies in time and its speakers' weights.
#pragma once

#include <cstdint>
#include <vector>

namespace sonavex {

struct OfflineChunkBatchInfo {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;                   // after the fallback for a non-finite offset
    double frameDuration = 0;                        // after the fallback for a non-positive duration
    std::vector<std::vector<float>> speakerWeights;  // frame, local speaker
};

}  // namespace sonavex
