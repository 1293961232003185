// The voice-activity detector's settings: the probability from which a chunk
// counts as voice, and the compute units its model is loaded with.
#pragma once

#include "platform/ml/MLModelConfiguration.h"

namespace sonavex {

struct VadConfig {
    // Also the entry threshold of segmentation and streaming when no explicit
    // negative threshold is configured.
    float defaultThreshold = 0.85f;
    // Carried for callers; no operation consults it.
    bool debugMode = false;
    platform::MLComputeUnits computeUnits = platform::MLComputeUnits::cpuAndNeuralEngine;

    [[nodiscard]] static VadConfig defaultConfig() { return {}; }
    bool operator==(const VadConfig&) const = default;
};

}  // namespace sonavex
