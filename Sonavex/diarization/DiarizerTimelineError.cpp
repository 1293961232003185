#include "Sonavex/diarization/DiarizerTimelineError.h"

namespace sonavex {

DiarizerTimelineError::DiarizerTimelineError(Kind kind, std::int64_t count, std::int64_t speakerCount)
    : kind_(kind), count_(count), speakerCount_(speakerCount) {
    const char* which = kind == Kind::misalignedFinalizedPredictions ? "finalized" : "tentative";
    description_ = std::string("The number of ") + which + " predictions (" + std::to_string(count) + ") isn't a " +
                   "multiple of the speaker count (" + std::to_string(speakerCount) + ").";
}

DiarizerTimelineError DiarizerTimelineError::misalignedFinalizedPredictions(std::int64_t count,
                                                                            std::int64_t speakerCount) {
    return {Kind::misalignedFinalizedPredictions, count, speakerCount};
}

DiarizerTimelineError DiarizerTimelineError::misalignedTentativePredictions(std::int64_t count,
                                                                            std::int64_t speakerCount) {
    return {Kind::misalignedTentativePredictions, count, speakerCount};
}

}  // namespace sonavex
