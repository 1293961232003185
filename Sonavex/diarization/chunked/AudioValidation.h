// Plausibility checks a caller runs before diarizing: is the audio long and
// loud enough, and is an embedding usable at all. Bad input is reported in
// the result, never thrown.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace sonavex {

struct AudioValidationResult {
    bool isValid = false;
    // Seconds at 16 kHz, whatever the audio's real rate.
    float durationSeconds = 0;
    // The messages of the failed checks, in check order.
    std::vector<std::string> issues;

    bool operator==(const AudioValidationResult&) const = default;
};

struct AudioValidation {
    [[nodiscard]] static AudioValidationResult validateAudio(std::span<const float> samples);
    // False for an empty list, any infinite or NaN value, or an L2 norm of 0.1 or less.
    [[nodiscard]] static bool validateEmbedding(std::span<const float> values);
};

}  // namespace sonavex
