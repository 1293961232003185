// The outcome of streaming a whole recording through the LS-EEND engine
// chunk by chunk: the final result and one trace line per chunk plus the
// final flush.
#pragma once

#include <vector>

#include "Sonavex/diarization/lseend/LSEENDInferenceResult.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingProgress.h"

namespace sonavex {

struct LSEENDStreamingSimulationResult {
    LSEENDInferenceResult result;
    std::vector<LSEENDStreamingProgress> updates;
    bool operator==(const LSEENDStreamingSimulationResult&) const = default;
};

}  // namespace sonavex
