// The constants are the ones the synthesisers were tuned with: 2π as
// 6.283185 and the shelf divisor 1.414 rather than the exact square root of
// two, so that the output matches theirs sample for sample.
#include "Sonavex/tts/AudioPostProcessor.h"

#include <cmath>

namespace sonavex::AudioPostProcessor {

namespace {

constexpr float twoPi = 6.283185F;
constexpr float shelfDivisor = 1.414F;
constexpr float rumbleCutoffHz = 80.0F;
// 2π × 6000 Hz, the de-essing shelf of the synthesisers.
constexpr float deEssAngularFrequency = 37699.11F;
constexpr float smoothingCutoffHz = 10000.0F;

BiquadCoefficients highShelfAt(float w0, float gainDb) {
    const float A = std::pow(10.0F, gainDb / 40.0F);
    const float cosine = std::cos(w0);
    const float alpha = std::sin(w0) / shelfDivisor;
    const float k = 2.0F * std::sqrt(A) * alpha;
    const float b0 = A * ((A + 1.0F) + (A - 1.0F) * cosine + k);
    const float b1 = -2.0F * A * ((A - 1.0F) + (A + 1.0F) * cosine);
    const float b2 = A * ((A + 1.0F) + (A - 1.0F) * cosine - k);
    const float a0 = (A + 1.0F) - (A - 1.0F) * cosine + k;
    const float a1 = 2.0F * ((A - 1.0F) - (A + 1.0F) * cosine);
    const float a2 = (A + 1.0F) - (A - 1.0F) * cosine - k;
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

void runBiquad(std::span<float> samples, const BiquadCoefficients& c) {
    if (samples.size() < 3) return;
    float z1 = 0.0F;
    float z2 = 0.0F;
    for (float& sample : samples) {
        const float x = sample;
        const float y = c.b0 * x + z1;
        sample = y;
        z1 = z2 + c.b1 * x - c.a1 * y;
        z2 = c.b2 * x - c.a2 * y;
    }
}

}  // namespace

BiquadCoefficients highShelfCoefficients(float sampleRate, float cutoffHz, float gainDb) {
    return highShelfAt(twoPi * cutoffHz / sampleRate, gainDb);
}

void removeRumble(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float rc = 1.0F / (cutoffHz * twoPi);
    const float dt = 1.0F / sampleRate;
    const float alpha = rc / (dt + rc);
    float previousInput = samples[0];
    float previousOutput = 0.0F;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const float input = samples[i];
        const float output = alpha * (previousOutput + input - previousInput);
        previousInput = input;
        samples[i] = output;
        previousOutput = output;
    }
}

void deEss(std::span<float> samples, float sampleRate, float cutoffHz, float reductionDb) {
    if (samples.size() < 3) return;
    runBiquad(samples, highShelfCoefficients(sampleRate, cutoffHz, reductionDb));
}

void smoothHighFrequencies(std::span<float> samples, float sampleRate, float cutoffHz) {
    if (samples.size() < 2) return;
    const float dt = 1.0F / sampleRate;
    const float rc = 1.0F / (cutoffHz * twoPi);
    const float alpha = dt / (dt + rc);
    float output = samples[0];
    for (std::size_t i = 1; i < samples.size(); ++i) {
        output = (1.0F - alpha) * output + alpha * samples[i];
        samples[i] = output;
    }
}

void applyTtsPostProcessing(std::span<float> samples, float sampleRate, float deEssAmount, bool smoothing) {
    removeRumble(samples, sampleRate, rumbleCutoffHz);
    // A NaN amount compares false and so skips the shelf, like zero and gains.
    if (deEssAmount < 0.0F) runBiquad(samples, highShelfAt(deEssAngularFrequency / sampleRate, deEssAmount));
    if (smoothing) smoothHighFrequencies(samples, sampleRate, smoothingCutoffHz);
}

}  // namespace sonavex::AudioPostProcessor
