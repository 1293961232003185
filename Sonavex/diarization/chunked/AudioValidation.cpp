#include "Sonavex/diarization/chunked/AudioValidation.h"

#include <cmath>

namespace sonavex {

AudioValidationResult AudioValidation::validateAudio(std::span<const float> samples) {
    AudioValidationResult result;
    result.durationSeconds = static_cast<float>(samples.size()) / 16000.0f;
    if (result.durationSeconds < 1.0f) result.issues.emplace_back("Audio too short (minimum 1 second)");
    if (samples.empty()) result.issues.emplace_back("No audio data");
    float sumOfSquares = 0;
    for (const float sample : samples) sumOfSquares += sample * sample;
    const float rms = samples.empty() ? 0.0f : std::sqrt(sumOfSquares / static_cast<float>(samples.size()));
    // A NaN energy is not "quiet": the comparison below is false for it.
    if (rms < 0.01f) result.issues.emplace_back("Audio too quiet or silent");
    result.isValid = result.issues.empty();
    return result;
}

bool AudioValidation::validateEmbedding(std::span<const float> values) {
    if (values.empty()) return false;
    float sumOfSquares = 0;
    for (const float value : values) {
        if (!std::isfinite(value)) return false;
        sumOfSquares += value * value;
    }
    return std::sqrt(sumOfSquares) > 0.1f;
}

}  // namespace sonavex
