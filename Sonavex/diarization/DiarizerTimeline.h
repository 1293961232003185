// The result store of one streaming diarization: keeps the finalized and
// provisional speaker probabilities a diarizer hands over chunk by chunk, runs
// one hysteresis state machine per speaker slot over them, and keeps the
// resulting segments in one shared DiarizerSpeaker per slot. Each step answers
// with the segments that became final and every segment still tentative.
//
// One mutex guards everything but the configuration; while holding it the
// timeline calls its speakers (each under its own mutex) and never the other
// way round. Readers get copies; the speakers inside a copied map are the live
// shared objects.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/diarization/DiarizerChunkResult.h"
#include "Sonavex/diarization/DiarizerSegment.h"
#include "Sonavex/diarization/DiarizerSpeaker.h"
#include "Sonavex/diarization/DiarizerTimelineConfig.h"
#include "Sonavex/diarization/DiarizerTimelineError.h"
#include "Sonavex/diarization/DiarizerTimelineUpdate.h"

namespace sonavex {

class DiarizerTimeline {
public:
    // Speaker-keeping policies for callers; no timeline operation takes one.
    enum class KeptOnReset { nothing, namedSpeakers, allSpeakers, speakersWithoutSegments, speakersWithSegments };
    using SpeakerMap = std::map<std::int64_t, std::shared_ptr<DiarizerSpeaker>>;

    // Throws std::invalid_argument for fewer than one slot, a negative bound
    // on stored frames or a frame duration that is not positive and finite.
    explicit DiarizerTimeline(DiarizerTimelineConfig config);
    // Rebuilt from stored probabilities; throws DiarizerTimelineError.
    DiarizerTimeline(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions,
                     DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(std::span<const float> allPredictions, DiarizerTimelineConfig config, bool isComplete);
    DiarizerTimeline(const DiarizerTimeline&) = delete;
    DiarizerTimeline& operator=(const DiarizerTimeline&) = delete;

    [[nodiscard]] const DiarizerTimelineConfig& config() const noexcept { return config_; }
    [[nodiscard]] std::int64_t speakerCapacity() const noexcept { return config_.numSpeakers; }

    // Throws DiarizerTimelineError for lists that are not whole frames, and
    // std::invalid_argument for frame counts that disagree with the lists;
    // either way nothing changes.
    DiarizerTimelineUpdate addChunk(const DiarizerChunkResult& chunk);
    DiarizerTimelineUpdate addPredictions(std::span<const float> finalizedPredictions,
                                          std::span<const float> tentativePredictions);
    // Ends the stream: the provisional frames and every tentative segment
    // become final (those shorter than the minimum are dropped).
    void finalize();
    void rebuild(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions,
                 bool keepingSpeakers, bool isComplete);
    void reset(bool keepingSpeakers);
    // The predicate runs under the timeline's lock: it may read the speaker,
    // never call the timeline.
    void resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep);

    [[nodiscard]] SpeakerMap speakers() const;
    // Keys outside the slots are dropped; each kept speaker takes its key as index.
    void setSpeakers(SpeakerMap speakers);
    // An index outside the slots, or no free slot when none is given, gives
    // nullptr and changes nothing.
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::optional<std::string> name,
                                                   std::optional<std::int64_t> index = std::nullopt);
    std::shared_ptr<DiarizerSpeaker> upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                   std::optional<std::int64_t> index, bool transferCurrentSegment);
    std::shared_ptr<DiarizerSpeaker> removeSpeaker(std::int64_t index, bool clearCurrentSegment);

    // Absolute frame indexes; NaN for anything not held (trimmed, not yet
    // final, outside the slots).
    [[nodiscard]] float probability(std::int64_t speaker, std::int64_t frame) const;
    [[nodiscard]] float tentativeProbability(std::int64_t speaker, std::int64_t frame) const;

    [[nodiscard]] std::vector<float> finalizedPredictions() const;
    [[nodiscard]] std::vector<float> tentativePredictions() const;
    [[nodiscard]] std::int64_t numFinalizedFrames() const;
    [[nodiscard]] std::int64_t numTentativeFrames() const;
    [[nodiscard]] std::int64_t numFrames() const;
    [[nodiscard]] float finalizedDuration() const;
    [[nodiscard]] float tentativeDuration() const;
    [[nodiscard]] float duration() const;
    [[nodiscard]] bool hasSegments() const;

private:
    // Where a slot's most recent segment went, so that a join takes back
    // exactly that segment.
    enum class Placement { finalizedList, tentativeList, pending };
    struct ClosedSegmentStats {
        std::int64_t start = 0;
        std::int64_t end = 0;
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        Placement placement = Placement::finalizedList;
    };
    struct StreamingState {
        std::int64_t startFrame = 0;
        bool isSpeaking = false;
        float activitySum = 0;
        std::int64_t activeFrameCount = 0;
        std::optional<ClosedSegmentStats> lastSegment;
    };

    void verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const;
    void updateSegments(std::span<const float> predictions, std::int64_t numFrames, bool isFinalized,
                        bool addTrailingTentative);
    Placement place(std::int64_t slot, DiarizerSegment segment, bool finalizedPass, std::int64_t boundary);
    void takeBack(std::int64_t slot, const ClosedSegmentStats& candidate, bool finalizedPass);
    void settlePending(std::int64_t slot, std::int64_t boundary);
    void offerPending();
    DiarizerSpeaker& speakerFor(std::int64_t slot);
    [[nodiscard]] DiarizerSegment makeSegment(std::int64_t slot, std::int64_t start, std::int64_t end, bool finalized,
                                              float activitySum, std::int64_t activeFrameCount) const;
    void clearStreamLocked();
    void resetLocked(bool keepingSpeakers);
    void finalizeLocked();
    void trimPredictions();
    void freshenSlot(std::int64_t slot);
    [[nodiscard]] std::optional<std::int64_t> freeOrGivenSlot(std::optional<std::int64_t> index) const;

    const DiarizerTimelineConfig config_;
    mutable std::mutex mutex_;
    std::vector<float> finalizedPredictions_;
    std::vector<float> tentativePredictions_;
    SpeakerMap speakers_;
    std::int64_t numFinalizedFrames_ = 0;
    std::vector<StreamingState> states_;
    // Per slot, segments a finalized pass closed too near the end of the final
    // frames to be final yet: offered as tentative on every step until an onset
    // joins them or the final frames move past them.
    std::vector<std::vector<DiarizerSegment>> pending_;
};

}  // namespace sonavex
