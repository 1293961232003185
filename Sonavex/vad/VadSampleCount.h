// Sample arithmetic on values a caller may have set to anything: durations
// that are not finite or too large for a sample count, and sums of counts
// near the integer limits. Converting such a double to an integer, or
// overflowing a signed sum, is undefined in C++, so both saturate instead.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace sonavex {

// The integer part of `samples`; not-a-number counts as 0, and values beyond
// the integer range give its nearest end.
[[nodiscard]] inline std::int64_t sampleCountOf(double samples) noexcept {
    constexpr double limit = 9223372036854775808.0;  // 2^63, the first double past the range
    if (std::isnan(samples)) return 0;
    if (samples >= limit) return std::numeric_limits<std::int64_t>::max();
    if (samples <= -limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(samples);
}

// seconds × 16000, as sampleCountOf.
[[nodiscard]] inline std::int64_t samplesAt16kHz(double seconds) noexcept {
    return sampleCountOf(seconds * 16000.0);
}

[[nodiscard]] inline std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

[[nodiscard]] inline std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t difference;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace sonavex
