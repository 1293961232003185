// Linear resampling of a speaker's frame mask to the embedding model's frame
// count, with the table of neighbours and weights built once per pair of
// lengths.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavex::WeightInterpolation {

struct InterpolationCoefficients {
    std::vector<std::int64_t> lowerIndices;
    std::vector<std::int64_t> upperIndices;
    std::vector<float> lowerWeights;
    std::vector<float> upperWeights;
    std::int64_t highestIndex = 0;
    std::int64_t outputCount = 0;

    // Each output position i maps to the input position (i + 0.5) × n / m −
    // 0.5, kept within the input. A length below 1 gives an empty table.
    InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength);

    // outputCount values; empty for an empty input or one too short for the
    // table (highestIndex + 1 values are needed).
    [[nodiscard]] std::vector<float> interpolate(std::span<const float> values) const;
};

}  // namespace sonavex::WeightInterpolation
