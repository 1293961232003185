// What the voice-activity model says about one 4096-sample chunk, and the
// state to pass with the chunk after it.
#pragma once

#include "Sonavex/vad/VadState.h"

namespace sonavex {

struct VadResult {
    float probability = 0;
    // probability >= the detector's defaultThreshold.
    bool isVoiceActive = false;
    // Seconds from preparing the state until the model's outputs were read.
    double processingTime = 0;
    VadState outputState;
    bool operator==(const VadResult&) const = default;
};

}  // namespace sonavex
