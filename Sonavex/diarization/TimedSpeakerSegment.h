// One stretch of speech that a diarizer attributes to one speaker. Every
// segment gets a fresh identifier when it is made, so two segments with equal
// contents are still told apart.
#pragma once

#include <string>
#include <vector>

#include "platform/foundation/Uuid.h"

namespace sonavex {

struct TimedSpeakerSegment {
    TimedSpeakerSegment(std::string speakerId, std::vector<float> embedding, float startTimeSeconds,
                        float endTimeSeconds, float qualityScore)
        : speakerId(std::move(speakerId)),
          embedding(std::move(embedding)),
          startTimeSeconds(startTimeSeconds),
          endTimeSeconds(endTimeSeconds),
          qualityScore(qualityScore) {}

    platform::Uuid id;
    std::string speakerId;
    // As the producer had it; the chunked diarizer keeps the raw model output.
    std::vector<float> embedding;
    float startTimeSeconds;
    float endTimeSeconds;
    float qualityScore;

    // Not clamped: a segment ending before it starts has a negative duration.
    [[nodiscard]] float durationSeconds() const { return endTimeSeconds - startTimeSeconds; }
};

}  // namespace sonavex
