// What the LS-EEND engine returns for a whole recording: the real speaker
// tracks' logits and probabilities beside the model's full output.
#pragma once

#include "Sonavex/diarization/lseend/LSEENDMatrix.h"

namespace sonavex {

struct LSEENDInferenceResult {
    LSEENDMatrix logits;
    LSEENDMatrix probabilities;
    LSEENDMatrix fullLogits;
    LSEENDMatrix fullProbabilities;
    double frameHz = 0.0;
    double durationSeconds = 0.0;
    bool operator==(const LSEENDInferenceResult&) const = default;
};

}  // namespace sonavex
