// What one step of a diarizer timeline produced: the segments that became
// final during the step, every segment still tentative after it, and the
// chunk the step consumed.
#pragma once

#include <vector>

#include "Sonavex/diarization/DiarizerChunkResult.h"
#include "Sonavex/diarization/DiarizerSegment.h"

namespace sonavex {

struct DiarizerTimelineUpdate {
    std::vector<DiarizerSegment> finalizedSegments;
    std::vector<DiarizerSegment> tentativeSegments;
    DiarizerChunkResult chunkResult;
};

}  // namespace sonavex
