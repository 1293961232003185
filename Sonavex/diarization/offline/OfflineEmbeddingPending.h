// One embedding of the offline extraction waiting for its PLDA projection:
// every field of the finished TimedEmbedding but the projection itself.
#pragma once

#include <cstdint>
#include <vector>

namespace sonavex {

struct OfflineEmbeddingPending {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;
    std::int64_t endFrame = 0;
    std::vector<float> frameWeights;
    double startTime = 0;
    double endTime = 0;
    std::vector<float> embedding256;
    bool operator==(const OfflineEmbeddingPending&) const = default;
};

}  // namespace sonavex
