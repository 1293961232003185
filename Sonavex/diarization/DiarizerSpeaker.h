// One speaker slot of a diarizer timeline: a stable identity, an optional
// user-given name, the slot it occupies and its finalized and tentative
// segments. Shared by reference between the timeline and its callers, so the
// timeline keeps the very object a caller hands it. Every accessor and
// operation takes the speaker's own mutex and never calls out, so a speaker
// can be used from any thread and from inside the timeline's lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/diarization/DiarizerSegment.h"
#include "platform/foundation/Uuid.h"

namespace sonavex {

class DiarizerSpeaker {
public:
    DiarizerSpeaker(platform::Uuid id, std::int64_t index, std::optional<std::string> name = std::nullopt);
    DiarizerSpeaker(const DiarizerSpeaker&) = delete;
    DiarizerSpeaker& operator=(const DiarizerSpeaker&) = delete;

    [[nodiscard]] const platform::Uuid& id() const noexcept { return id_; }
    [[nodiscard]] std::optional<std::string> name() const;
    void setName(std::optional<std::string> name);
    [[nodiscard]] std::int64_t index() const;
    void setIndex(std::int64_t index);
    [[nodiscard]] std::vector<DiarizerSegment> finalizedSegments() const;
    void setFinalizedSegments(std::vector<DiarizerSegment> segments);
    [[nodiscard]] std::vector<DiarizerSegment> tentativeSegments() const;
    void setTentativeSegments(std::vector<DiarizerSegment> segments);
    // The finalized segments after the first `count`; lets the timeline
    // report a step's new final segments without copying the whole history.
    [[nodiscard]] std::vector<DiarizerSegment> finalizedSegmentsAfter(std::size_t count) const;

    // The name when there is one, else "Speaker <index>".
    [[nodiscard]] std::string description() const;

    [[nodiscard]] bool hasSegments() const;
    [[nodiscard]] std::size_t segmentCount() const;
    [[nodiscard]] std::size_t finalizedSegmentCount() const;
    [[nodiscard]] std::size_t tentativeSegmentCount() const;
    // The last tentative segment, else the last finalized one.
    [[nodiscard]] std::optional<DiarizerSegment> lastSegment() const;
    [[nodiscard]] float speechDuration() const;
    [[nodiscard]] float finalizedSpeechDuration() const;
    [[nodiscard]] float tentativeSpeechDuration() const;
    [[nodiscard]] std::int64_t numSpeechFrames() const;
    [[nodiscard]] std::int64_t numFinalizedSpeechFrames() const;
    [[nodiscard]] std::int64_t numTentativeSpeechFrames() const;

    // Into the list the segment's own flag names.
    void append(DiarizerSegment segment);
    void appendFinalized(DiarizerSegment segment);
    void appendTentative(DiarizerSegment segment);
    // The last tentative segment, or the last finalized one when there is no
    // tentative segment.
    std::optional<DiarizerSegment> popLast();
    std::optional<DiarizerSegment> popLast(bool fromFinalized);
    std::optional<DiarizerSegment> popLastTentative() { return popLast(false); }
    std::optional<DiarizerSegment> popLastFinalized() { return popLast(true); }
    // Removes the last segment of one list only when it is the expected one
    // (same slot and frames), in one step; tells whether it did.
    bool popLast(bool fromFinalized, const DiarizerSegment& expected);
    void removeAllTentative(bool keepingCapacity);
    // Drops tentative segments shorter than the minimum (when one is given),
    // then moves the rest, marked final, to the end of the finalized list.
    void finalize(std::optional<std::int64_t> enforcingMinFramesOn);
    // Empties both lists; identity, name and index stay.
    void reset();

private:
    const platform::Uuid id_;
    mutable std::mutex mutex_;
    std::optional<std::string> name_;
    std::int64_t index_;
    std::vector<DiarizerSegment> finalized_;
    std::vector<DiarizerSegment> tentative_;
};

}  // namespace sonavex
