// Settings of speech segmentation and streaming events: minimum speech and
// silence, the longest segment before it is split and where to split it,
// padding, and the exit threshold of the two-threshold hysteresis. The
// initialiser refuses values outside their range; the fields may be changed
// afterwards without checks, so everything that reads them copes with any value.
#pragma once

#include <limits>
#include <optional>

namespace sonavex {

struct VadSegmentationConfig {
    double minSpeechDuration = 0.15;
    double minSilenceDuration = 0.75;
    // Infinity means no limit.
    double maxSpeechDuration = 14.0;
    double speechPadding = 0.1;
    float silenceThresholdForSplit = 0.3f;
    std::optional<float> negativeThreshold;
    float negativeThresholdOffset = 0.15f;
    double minSilenceAtMaxSpeech = 0.098;
    bool useMaxPossibleSilenceAtMaxSpeech = true;

    // Throws std::invalid_argument naming the first field it refuses: the
    // durations must be finite and >= 0, except maxSpeechDuration, which must
    // be > 0 and may be infinite; the split threshold, the offset and an
    // explicit negative threshold must lie in [0, 1], [0, inf) and [0, 1].
    // Not-a-number fails every test.
    VadSegmentationConfig() = default;
    explicit VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration = 0.75,
                                   double maxSpeechDuration = 14.0, double speechPadding = 0.1,
                                   float silenceThresholdForSplit = 0.3f,
                                   std::optional<float> negativeThreshold = std::nullopt,
                                   float negativeThresholdOffset = 0.15f, double minSilenceAtMaxSpeech = 0.098,
                                   bool useMaxPossibleSilenceAtMaxSpeech = true);

    [[nodiscard]] static VadSegmentationConfig defaultConfig() { return VadSegmentationConfig(); }

    // negativeThreshold when present, else max(baseThreshold - negativeThresholdOffset, 0.01).
    [[nodiscard]] float effectiveNegativeThreshold(float baseThreshold) const noexcept;

    bool operator==(const VadSegmentationConfig&) const = default;
};

}  // namespace sonavex
