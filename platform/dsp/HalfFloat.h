// IEEE 754 half-precision numbers as the model runtime stores them: 16-bit
// patterns converted to and from single precision with round-to-nearest-even,
// one value at a time or as whole runs (vectorised where the processor can).
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// The bit pattern of one half-precision number.
using Float16Bits = std::uint16_t;

[[nodiscard]] Float16Bits floatToHalf(float value) noexcept;
[[nodiscard]] float halfToFloat(Float16Bits bits) noexcept;

// Converts `count` values; source and destination must not overlap.
void convertFloatToHalf(const float* source, Float16Bits* destination, std::size_t count) noexcept;
void convertHalfToFloat(const Float16Bits* source, float* destination, std::size_t count) noexcept;

}  // namespace platform
