// Half-precision conversion. The scalar forms handle every case (subnormals,
// infinities, NaN) in portable code; whole runs use the processor's F16C
// instructions when it has them, which round the same way.
#include "platform/dsp/HalfFloat.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace platform {

Float16Bits floatToHalf(float value) noexcept {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;

    if (exponent == 0xFFu) {  // infinity or NaN; keep NaN quiet and non-zero
        return static_cast<Float16Bits>(sign | 0x7C00u | (mantissa ? (0x200u | (mantissa >> 13)) : 0u));
    }
    const int halfExponent = static_cast<int>(exponent) - 127 + 15;
    if (halfExponent >= 0x1F) return static_cast<Float16Bits>(sign | 0x7C00u);  // overflow to infinity
    if (halfExponent <= 0) {
        // Subnormal half (or zero): shift the full mantissa into place, rounding to nearest even.
        if (halfExponent < -10) return static_cast<Float16Bits>(sign);
        mantissa |= 0x800000u;
        const int shift = 14 - halfExponent;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t remainder = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (remainder > halfway || (remainder == halfway && (half & 1u))) ++half;
        return static_cast<Float16Bits>(sign | half);
    }
    std::uint32_t half = (static_cast<std::uint32_t>(halfExponent) << 10) | (mantissa >> 13);
    const std::uint32_t remainder = mantissa & 0x1FFFu;
    if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u))) ++half;  // may carry into infinity, as it should
    return static_cast<Float16Bits>(sign | half);
}

float halfToFloat(Float16Bits bits) noexcept {
    const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
    const std::uint32_t exponent = (bits >> 10) & 0x1Fu;
    std::uint32_t mantissa = bits & 0x3FFu;
    std::uint32_t result = 0;
    if (exponent == 0) {
        if (mantissa == 0) {
            result = sign;
        } else {  // subnormal: normalise
            int shift = 0;
            while ((mantissa & 0x400u) == 0) {
                mantissa <<= 1;
                ++shift;
            }
            mantissa &= 0x3FFu;
            result = sign | (static_cast<std::uint32_t>(127 - 15 + 1 - shift) << 23) | (mantissa << 13);
        }
    } else if (exponent == 0x1F) {
        result = sign | 0x7F800000u | (mantissa << 13);
    } else {
        result = sign | ((exponent + 127 - 15) << 23) | (mantissa << 13);
    }
    return std::bit_cast<float>(result);
}

namespace {

#if defined(__x86_64__)
__attribute__((target("f16c,avx"))) void floatToHalfF16c(const float* source, Float16Bits* destination,
                                                         std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256 values = _mm256_loadu_ps(source + i);
        const __m128i halves = _mm256_cvtps_ph(values, _MM_FROUND_TO_NEAREST_INT);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), halves);
    }
    for (; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

__attribute__((target("f16c,avx"))) void halfToFloatF16c(const Float16Bits* source, float* destination,
                                                         std::size_t count) noexcept {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm256_storeu_ps(destination + i, _mm256_cvtph_ps(halves));
    }
    for (; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

bool hasF16c() noexcept {
    // F16C is asked of CPUID itself: not every compiler's __builtin_cpu_supports knows it.
    static const bool supported = [] {
        unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
        return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0 && __builtin_cpu_supports("avx");
    }();
    return supported;
}
#endif

}  // namespace

void convertFloatToHalf(const float* source, Float16Bits* destination, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (hasF16c()) return floatToHalfF16c(source, destination, count);
#endif
    for (std::size_t i = 0; i < count; ++i) destination[i] = floatToHalf(source[i]);
}

void convertHalfToFloat(const Float16Bits* source, float* destination, std::size_t count) noexcept {
#if defined(__x86_64__)
    if (hasF16c()) return halfToFloatF16c(source, destination, count);
#endif
    for (std::size_t i = 0; i < count; ++i) destination[i] = halfToFloat(source[i]);
}

}  // namespace platform
