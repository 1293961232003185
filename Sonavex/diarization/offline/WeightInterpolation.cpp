#include "Sonavex/diarization/offline/WeightInterpolation.h"

#include <algorithm>
#include <cmath>

namespace sonavex::WeightInterpolation {

InterpolationCoefficients::InterpolationCoefficients(std::int64_t inputLength, std::int64_t outputLength) {
    if (inputLength < 1 || outputLength < 1) return;
    const auto count = static_cast<std::size_t>(outputLength);
    lowerIndices.resize(count);
    upperIndices.resize(count);
    lowerWeights.resize(count);
    upperWeights.resize(count);
    outputCount = outputLength;
    const float scale = static_cast<float>(outputLength) / static_cast<float>(inputLength);
    const auto last = static_cast<float>(inputLength - 1);
    for (std::size_t i = 0; i < count; ++i) {
        float position = (static_cast<float>(i) + 0.5f) / scale - 0.5f;
        if (!(position > 0)) position = 0;
        if (position > last) position = last;
        const auto lower = static_cast<std::int64_t>(std::floor(position));
        const std::int64_t upper = std::min(inputLength - 1, lower + 1);
        const float upperWeight = position - static_cast<float>(lower);
        lowerIndices[i] = lower;
        upperIndices[i] = upper;
        upperWeights[i] = upperWeight;
        lowerWeights[i] = 1.0f - upperWeight;
        highestIndex = std::max(highestIndex, upper);
    }
}

std::vector<float> InterpolationCoefficients::interpolate(std::span<const float> values) const {
    if (values.empty() || static_cast<std::int64_t>(values.size()) <= highestIndex) return {};
    std::vector<float> output(static_cast<std::size_t>(outputCount));
    for (std::size_t i = 0; i < output.size(); ++i)
        output[i] = values[static_cast<std::size_t>(lowerIndices[i])] * lowerWeights[i] +
                    values[static_cast<std::size_t>(upperIndices[i])] * upperWeights[i];
    return output;
}

}  // namespace sonavex::WeightInterpolation
