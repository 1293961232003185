// Names of the compute-unit choices.
#include "platform/ml/MLModelConfiguration.h"

namespace platform {

std::string rawValue(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly: return "cpuOnly";
        case MLComputeUnits::cpuAndGPU: return "cpuAndGPU";
        case MLComputeUnits::all: return "all";
        case MLComputeUnits::cpuAndNeuralEngine: return "cpuAndNeuralEngine";
    }
    return "unknown(" + std::to_string(static_cast<int>(units)) + ")";
}

std::optional<MLComputeUnits> computeUnitsFromRawValue(std::string_view text) {
    for (const auto units : {MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU, MLComputeUnits::all,
                             MLComputeUnits::cpuAndNeuralEngine}) {
        if (rawValue(units) == text) return units;
    }
    return std::nullopt;
}

}  // namespace platform
