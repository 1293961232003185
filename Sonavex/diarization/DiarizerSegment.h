// One stretch of speech of one speaker slot of a diarizer timeline, in model
// frames (end exclusive), with the mean speaker probability over its speech
// frames and whether it can still change. Two segments are the same segment
// when they cover the same frames of the same slot, whatever their ids.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

#include "platform/foundation/Uuid.h"

namespace sonavex {

class DiarizerSegment {
public:
    DiarizerSegment(std::int64_t speakerIndex, std::int64_t startFrame, std::int64_t endFrame, bool finalized,
                    float frameDurationSeconds, float confidence);
    // Times are turned into frames as the timeline configuration turns seconds
    // into frames; throws std::invalid_argument where that conversion does.
    static DiarizerSegment fromTimes(std::int64_t speakerIndex, float startTime, float endTime, bool finalized,
                                     float frameDurationSeconds, float confidence);

    std::int64_t speakerIndex;
    std::int64_t startFrame;
    std::int64_t endFrame;
    bool isFinalized;
    float confidence;

    [[nodiscard]] const platform::Uuid& id() const noexcept { return id_; }
    [[nodiscard]] float frameDurationSeconds() const noexcept { return frameDurationSeconds_; }

    [[nodiscard]] float startTime() const { return frameDurationSeconds_ * static_cast<float>(startFrame); }
    [[nodiscard]] float endTime() const { return frameDurationSeconds_ * static_cast<float>(endFrame); }
    [[nodiscard]] std::int64_t length() const { return endFrame - startFrame; }
    [[nodiscard]] float duration() const { return frameDurationSeconds_ * static_cast<float>(length()); }
    [[nodiscard]] std::string speakerLabel() const { return "Speaker " + std::to_string(speakerIndex); }

    // Touching segments count as overlapping.
    [[nodiscard]] bool overlaps(const DiarizerSegment& other) const {
        return other.endFrame >= startFrame && endFrame >= other.startFrame;
    }
    void absorb(const DiarizerSegment& other);
    void extendEnd(std::int64_t frame);
    void extendStart(std::int64_t frame);

    bool operator==(const DiarizerSegment& other) const {
        return startFrame == other.startFrame && endFrame == other.endFrame && speakerIndex == other.speakerIndex;
    }
    std::strong_ordering operator<=>(const DiarizerSegment& other) const;

private:
    platform::Uuid id_;
    float frameDurationSeconds_;
};

}  // namespace sonavex
