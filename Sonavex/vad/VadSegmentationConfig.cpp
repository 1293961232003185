#include "Sonavex/vad/VadSegmentationConfig.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace sonavex {

namespace {

void require(bool accepted, const char* field, const char* rule) {
    if (!accepted) throw std::invalid_argument(std::string("VadSegmentationConfig.") + field + " must be " + rule);
}

bool finiteAtLeastZero(double value) {
    return std::isfinite(value) && value >= 0;
}

bool inUnitRange(float value) {
    return value >= 0 && value <= 1;
}

}  // namespace

VadSegmentationConfig::VadSegmentationConfig(double minSpeechDuration, double minSilenceDuration,
                                             double maxSpeechDuration, double speechPadding,
                                             float silenceThresholdForSplit, std::optional<float> negativeThreshold,
                                             float negativeThresholdOffset, double minSilenceAtMaxSpeech,
                                             bool useMaxPossibleSilenceAtMaxSpeech)
    : minSpeechDuration(minSpeechDuration),
      minSilenceDuration(minSilenceDuration),
      maxSpeechDuration(maxSpeechDuration),
      speechPadding(speechPadding),
      silenceThresholdForSplit(silenceThresholdForSplit),
      negativeThreshold(negativeThreshold),
      negativeThresholdOffset(negativeThresholdOffset),
      minSilenceAtMaxSpeech(minSilenceAtMaxSpeech),
      useMaxPossibleSilenceAtMaxSpeech(useMaxPossibleSilenceAtMaxSpeech) {
    require(finiteAtLeastZero(minSpeechDuration), "minSpeechDuration", "finite and at least 0");
    require(finiteAtLeastZero(minSilenceDuration), "minSilenceDuration", "finite and at least 0");
    // An infinite maximum is the documented "no limit".
    require(maxSpeechDuration > 0, "maxSpeechDuration", "greater than 0");
    require(finiteAtLeastZero(speechPadding), "speechPadding", "finite and at least 0");
    require(inUnitRange(silenceThresholdForSplit), "silenceThresholdForSplit", "between 0 and 1");
    require(!negativeThreshold || inUnitRange(*negativeThreshold), "negativeThreshold", "between 0 and 1");
    require(std::isfinite(negativeThresholdOffset) && negativeThresholdOffset >= 0, "negativeThresholdOffset",
            "finite and at least 0");
    require(finiteAtLeastZero(minSilenceAtMaxSpeech), "minSilenceAtMaxSpeech", "finite and at least 0");
}

float VadSegmentationConfig::effectiveNegativeThreshold(float baseThreshold) const noexcept {
    if (negativeThreshold) return *negativeThreshold;
    return std::max(baseThreshold - negativeThresholdOffset, 0.01f);
}

}  // namespace sonavex
