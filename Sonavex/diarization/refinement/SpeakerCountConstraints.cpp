#include "Sonavex/diarization/refinement/SpeakerCountConstraints.h"

#include <algorithm>
#include <string>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

namespace {

const AppLogger& constraintsLogger() {
    static const AppLogger logger("SpeakerCountConstraints");
    return logger;
}

}  // namespace

SpeakerCountConstraints SpeakerCountConstraints::resolve(std::int64_t numEmbeddings,
                                                         std::optional<std::int64_t> numSpeakers,
                                                         std::optional<std::int64_t> minSpeakers,
                                                         std::optional<std::int64_t> maxSpeakers) {
    const std::int64_t requestedLow = numSpeakers ? *numSpeakers : minSpeakers.value_or(1);
    const std::int64_t requestedHigh = numSpeakers ? *numSpeakers : maxSpeakers.value_or(numEmbeddings);

    const std::int64_t low = std::min(requestedLow, numEmbeddings);
    const std::int64_t high = std::min(requestedHigh, numEmbeddings);
    std::int64_t lower = std::max<std::int64_t>(1, low);
    const std::int64_t upper = std::max<std::int64_t>(1, high);

    if (low > upper) {
        constraintsLogger().warning("minSpeakers (" + std::to_string(lower) + ") > maxSpeakers (" +
                                    std::to_string(upper) + "); clamping minSpeakers to " + std::to_string(upper));
        lower = upper;
    }

    SpeakerCountConstraints resolved;
    if (lower == upper) resolved.numSpeakers = lower;
    resolved.minSpeakers = lower;
    resolved.maxSpeakers = upper;

    constraintsLogger().debug("Resolved constraints: numSpeakers=" +
                              (resolved.numSpeakers ? std::to_string(*resolved.numSpeakers) : std::string("nil")) +
                              ", min=" + std::to_string(lower) + ", max=" + std::to_string(upper));
    return resolved;
}

}  // namespace sonavex
