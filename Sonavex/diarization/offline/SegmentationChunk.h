// One window's segmentation, handed from the segmentation stage to embedding
// extraction as soon as it exists.
#pragma once

#include <cstdint>
#include <vector>

namespace sonavex {

struct SegmentationChunk {
    std::int64_t chunkIndex = 0;
    double chunkOffsetSeconds = 0;
    double frameDuration = 0;
    std::vector<std::vector<float>> logProbs;        // frame, powerset class
    std::vector<std::vector<float>> speakerWeights;  // frame, local speaker
    bool operator==(const SegmentationChunk&) const = default;
};

}  // namespace sonavex
