// One local speaker's embedding from one window, with the frames and times it
// covers, the mask it was computed with and its PLDA projection.
#pragma once

#include <cstdint>
#include <vector>

namespace sonavex {

struct TimedEmbedding {
    std::int64_t chunkIndex = 0;
    std::int64_t speakerIndex = 0;
    std::int64_t startFrame = 0;  // first active frame of the mask
    std::int64_t endFrame = 0;    // last active frame, inclusive
    std::vector<float> frameWeights;
    double startTime = 0;  // seconds from the start of the recording
    double endTime = 0;
    std::vector<float> embedding256;
    std::vector<double> rho128;
    bool operator==(const TimedEmbedding&) const = default;
};

}  // namespace sonavex
