// How a model is to be run: the compute-unit choice callers make for every
// load. On this machine everything runs on the processor; the choice is kept
// and logged so that callers behave as they would with an accelerator.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Raw values are the numbers the model-loading code logs for unknown choices.
enum class MLComputeUnits { cpuOnly = 0, cpuAndGPU = 1, all = 2, cpuAndNeuralEngine = 3 };

// "cpuOnly", "cpuAndGPU", "all", "cpuAndNeuralEngine".
[[nodiscard]] std::string rawValue(MLComputeUnits units);
[[nodiscard]] std::optional<MLComputeUnits> computeUnitsFromRawValue(std::string_view text);

struct MLModelConfiguration {
    MLComputeUnits computeUnits = MLComputeUnits::all;
    bool allowLowPrecisionAccumulationOnGPU = false;
    bool operator==(const MLModelConfiguration&) const = default;
};

}  // namespace platform
