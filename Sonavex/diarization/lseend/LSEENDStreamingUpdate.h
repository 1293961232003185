// What one step of an LS-EEND streaming session reports: the frames it
// committed (never revised afterwards) and, on request, a tentative preview
// of the frames after them.
#pragma once

#include <cstdint>

#include "Sonavex/diarization/lseend/LSEENDMatrix.h"

namespace sonavex {

struct LSEENDStreamingUpdate {
    std::int64_t startFrame = 0;
    LSEENDMatrix logits;
    LSEENDMatrix probabilities;
    std::int64_t previewStartFrame = 0;
    LSEENDMatrix previewLogits;
    LSEENDMatrix previewProbabilities;
    double frameHz = 0.0;
    double durationSeconds = 0.0;
    std::int64_t totalEmittedFrames = 0;
    bool operator==(const LSEENDStreamingUpdate&) const = default;
};

}  // namespace sonavex
