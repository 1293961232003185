// Every step is single precision in a fixed order (the exponent, the power,
// the reciprocal, the angle), because the decoder was exported with encodings
// computed exactly this way.
#include "Sonavex/streaming/Qwen3RoPE.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "Sonavex/streaming/Qwen3AsrConfig.h"

namespace sonavex {

namespace {

constexpr std::int64_t pairCount = Qwen3AsrConfig::headDim / 2;
constexpr std::int64_t tablePositions = Qwen3AsrConfig::maxCacheSeqLen;

void requireNonNegative(std::int64_t value, const char* what) {
    if (value < 0)
        throw std::invalid_argument(std::string("Rotary ") + what + " must not be negative: " + std::to_string(value));
}

}  // namespace

Qwen3RoPE::Qwen3RoPE()
    : invFreq_(pairCount, 0.0f),
      headDim_(Qwen3AsrConfig::headDim),
      cosTable_(tablePositions * Qwen3AsrConfig::headDim, 0.0f),
      sinTable_(tablePositions * Qwen3AsrConfig::headDim, 0.0f),
      maxPosition_(tablePositions) {
    const auto theta = static_cast<float>(Qwen3AsrConfig::ropeTheta);
    for (std::int64_t k = 0; k < pairCount; ++k) {
        const float exponent = static_cast<float>(2 * k) * 0.0078125f;
        invFreq_[k] = 1.0f / std::pow(theta, exponent);
    }
    for (std::int64_t p = 0; p < maxPosition_; ++p)
        writePosition(p, cosTable_.data() + p * headDim_, sinTable_.data() + p * headDim_);
}

void Qwen3RoPE::writePosition(std::int64_t position, float* cosOut, float* sinOut) const noexcept {
    const auto p = static_cast<float>(position);
    for (std::int64_t k = 0; k < pairCount; ++k) {
        const float angle = invFreq_[k] * p;
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        cosOut[k] = c;
        cosOut[k + pairCount] = c;
        sinOut[k] = s;
        sinOut[k + pairCount] = s;
    }
}

Qwen3RoPE::Values Qwen3RoPE::computeRange(std::int64_t startPosition, std::int64_t count) const {
    requireNonNegative(startPosition, "start position");
    requireNonNegative(count, "position count");
    if (count > maxPosition_ - startPosition) return computeRangeDynamic(startPosition, count);
    const auto first = startPosition * headDim_;
    const auto last = (startPosition + count) * headDim_;
    return {{cosTable_.begin() + first, cosTable_.begin() + last},
            {sinTable_.begin() + first, sinTable_.begin() + last}};
}

Qwen3RoPE::Values Qwen3RoPE::compute(std::int64_t position) const {
    requireNonNegative(position, "position");
    if (position >= maxPosition_) return computeDynamic(position);
    const auto first = position * headDim_;
    const auto last = first + headDim_;
    return {{cosTable_.begin() + first, cosTable_.begin() + last},
            {sinTable_.begin() + first, sinTable_.begin() + last}};
}

void Qwen3RoPE::fill(std::int64_t position, std::span<float> cosOut, std::span<float> sinOut) const {
    requireNonNegative(position, "position");
    const auto width = static_cast<std::size_t>(headDim_);
    if (cosOut.size() < width || sinOut.size() < width)
        throw std::invalid_argument("Rotary buffers must hold " + std::to_string(width) + " floats each");
    if (position < maxPosition_) {
        const auto first = position * headDim_;
        std::copy_n(cosTable_.begin() + first, width, cosOut.begin());
        std::copy_n(sinTable_.begin() + first, width, sinOut.begin());
    } else {
        writePosition(position, cosOut.data(), sinOut.data());
    }
}

Qwen3RoPE::Values Qwen3RoPE::computeRangeDynamic(std::int64_t startPosition, std::int64_t count) const {
    // Refused before the sizes below could overflow.
    if (count > std::numeric_limits<std::int64_t>::max() / headDim_ ||
        startPosition > std::numeric_limits<std::int64_t>::max() - count)
        throw std::invalid_argument("Rotary position range is too large: " + std::to_string(count) + " positions");
    Values values{std::vector<float>(count * headDim_, 0.0f), std::vector<float>(count * headDim_, 0.0f)};
    for (std::int64_t i = 0; i < count; ++i)
        writePosition(startPosition + i, values.cos.data() + i * headDim_, values.sin.data() + i * headDim_);
    return values;
}

Qwen3RoPE::Values Qwen3RoPE::computeDynamic(std::int64_t position) const {
    return computeRangeDynamic(position, 1);
}

}  // namespace sonavex
