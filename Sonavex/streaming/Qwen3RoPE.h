// The rotary position encodings the decoder language model takes as inputs
// ("position_cos", "position_sin") for every token it reads: 128 cosines and
// 128 sines per position, the second half repeating the first. Positions 0 to
// 511 (the whole key-value cache) come from tables built once; later positions
// are computed with the same single-precision steps, so they equal what a
// larger table would hold bit for bit.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sonavex {

class Qwen3RoPE {
public:
    // Position-major: position p occupies entries p × 128 to p × 128 + 127.
    struct Values {
        std::vector<float> cos;
        std::vector<float> sin;
        bool operator==(const Values&) const = default;
    };

    // Builds the inverse frequencies and the tables for positions 0 to 511.
    Qwen3RoPE();

    [[nodiscard]] std::int64_t headDim() const noexcept { return headDim_; }
    [[nodiscard]] std::int64_t maxPosition() const noexcept { return maxPosition_; }
    // 64 entries: 1 / 1000000^(2k / 128).
    [[nodiscard]] const std::vector<float>& invFreq() const noexcept { return invFreq_; }
    [[nodiscard]] const std::vector<float>& cosTable() const noexcept { return cosTable_; }
    [[nodiscard]] const std::vector<float>& sinTable() const noexcept { return sinTable_; }

    // Positions startPosition … startPosition + count − 1: slices of the tables
    // when the whole range lies below maxPosition(), else computed throughout.
    // A negative position or count throws std::invalid_argument.
    [[nodiscard]] Values computeRange(std::int64_t startPosition, std::int64_t count) const;
    // One position's 128 cosines and 128 sines.
    [[nodiscard]] Values compute(std::int64_t position) const;
    // Writes one position's values into the caller's buffers without
    // allocating, from the tables or computed past them. Each buffer must hold
    // at least 128 floats; a shorter one, or a negative position, throws
    // std::invalid_argument.
    void fill(std::int64_t position, std::span<float> cosOut, std::span<float> sinOut) const;

private:
    [[nodiscard]] Values computeRangeDynamic(std::int64_t startPosition, std::int64_t count) const;
    [[nodiscard]] Values computeDynamic(std::int64_t position) const;
    // The one definition of a position's values, shared by the tables and the
    // dynamic forms so that both give the same bits.
    void writePosition(std::int64_t position, float* cosOut, float* sinOut) const noexcept;

    std::vector<float> invFreq_;
    std::int64_t headDim_;
    std::vector<float> cosTable_;
    std::vector<float> sinTable_;
    std::int64_t maxPosition_;
};

}  // namespace sonavex
