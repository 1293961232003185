// Clean-up of synthesised speech before it is handed out: a first-order
// high-pass against rumble, a high-shelf biquad that softens sibilants and an
// optional first-order low-pass that smooths the top of the spectrum. Every
// call filters the buffer in place from fresh filter states, in single
// precision, without allocating.
#pragma once

#include <span>

namespace sonavex::AudioPostProcessor {

// Normalised coefficients (a0 divided out) of a biquad in transposed direct
// form II.
struct BiquadCoefficients {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The high shelf (slope 1) that deEss runs, for callers that work it out once.
[[nodiscard]] BiquadCoefficients highShelfCoefficients(float sampleRate, float cutoffHz, float gainDb);

// Buffers of fewer than 2 samples are left alone; the first sample never changes.
void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz);
// Buffers of fewer than 3 samples are left alone.
void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb);
// Buffers of fewer than 2 samples are left alone; the first sample never changes.
void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz);

// High-pass at 80 Hz; the 6 kHz shelf when deEssAmount is below 0 (zero,
// positive and NaN amounts skip it); the 10 kHz low-pass when smoothing.
void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing);

}  // namespace sonavex::AudioPostProcessor
