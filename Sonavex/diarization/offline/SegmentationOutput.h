// The offline segmentation of a whole recording: per window and frame the log
// probabilities of the powerset classes and the activity of each local
// speaker, with where each window starts.
#pragma once

#include <cstdint>
#include <vector>

namespace sonavex {

struct SegmentationOutput {
    std::vector<std::vector<std::vector<float>>> logProbs;        // window, frame, powerset class
    std::vector<std::vector<std::vector<float>>> speakerWeights;  // window, frame, local speaker (0 to 1)
    std::int64_t numChunks = 0;
    std::int64_t numFrames = 0;
    std::int64_t numSpeakers = 0;
    std::vector<double> chunkOffsets;  // seconds from the start of the recording
    double frameDuration = 0;          // seconds per frame
    bool operator==(const SegmentationOutput&) const = default;
};

}  // namespace sonavex
