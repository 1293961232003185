// What one decoding call found in its window: the emitted tokens with their
// frames (counted from the start of the whole audio), durations and
// confidences. The four lists always have the same length.
#pragma once

#include <optional>
#include <vector>

#include "Sonavex/asr/TdtDecoderState.h"

namespace sonavex {

struct TdtHypothesis {
    float score = 0;
    std::vector<int> ySequence;
    // The caller's state as the call began.
    std::optional<TdtDecoderState> decState;
    std::vector<int> timestamps;
    std::vector<int> tokenDurations;
    std::vector<float> tokenConfidences;
    std::optional<int> lastToken;
};

}  // namespace sonavex
