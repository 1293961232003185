#include "Sonavex/diarization/DiarizerTimeline.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace sonavex {

namespace {

constexpr float notHeld = std::numeric_limits<float>::quiet_NaN();

const DiarizerTimelineConfig& validated(const DiarizerTimelineConfig& config) {
    if (config.numSpeakers < 1) throw std::invalid_argument("A diarizer timeline needs at least one speaker slot.");
    if (config.maxStoredFrames && *config.maxStoredFrames < 0) {
        throw std::invalid_argument("The most stored frames of a diarizer timeline must not be negative.");
    }
    if (!std::isfinite(config.frameDurationSeconds) || config.frameDurationSeconds <= 0) {
        throw std::invalid_argument("The frame duration must be positive and finite.");
    }
    return config;
}

// The value of `speaker` in `frame` of a list whose first frame is `firstFrame`; NaN when the list does not hold it.
float lookup(const std::vector<float>& values, std::int64_t firstFrame, std::int64_t speaker, std::int64_t frame,
             std::int64_t numSpeakers) {
    if (speaker < 0 || speaker >= numSpeakers) return notHeld;
    std::int64_t row = 0;
    if (__builtin_sub_overflow(frame, firstFrame, &row) || __builtin_mul_overflow(row, numSpeakers, &row)) {
        return notHeld;
    }
    if (row < 0 || row >= static_cast<std::int64_t>(values.size())) return notHeld;
    return values[static_cast<std::size_t>(row + speaker)];
}

bool frameCountMatches(std::int64_t frameCount, std::size_t values, std::int64_t numSpeakers) {
    std::int64_t expected = 0;
    return frameCount >= 0 && !__builtin_mul_overflow(frameCount, numSpeakers, &expected) &&
           static_cast<std::size_t>(expected) == values;
}

std::int64_t wholeFrames(std::size_t values, std::int64_t numSpeakers) {
    return static_cast<std::int64_t>(values / static_cast<std::size_t>(numSpeakers));
}

}  // namespace

DiarizerTimeline::DiarizerTimeline(DiarizerTimelineConfig config)
    : config_(validated(config)),
      states_(static_cast<std::size_t>(config_.numSpeakers)),
      pending_(static_cast<std::size_t>(config_.numSpeakers)) {}

DiarizerTimeline::DiarizerTimeline(std::span<const float> finalizedPredictions,
                                   std::span<const float> tentativePredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(std::move(config)) {
    rebuild(finalizedPredictions, tentativePredictions, false, isComplete);
}

DiarizerTimeline::DiarizerTimeline(std::span<const float> allPredictions, DiarizerTimelineConfig config,
                                   bool isComplete)
    : DiarizerTimeline(allPredictions, {}, std::move(config), isComplete) {}

void DiarizerTimeline::verifyPredictionCounts(std::size_t finalized, std::size_t tentative) const {
    const auto n = static_cast<std::size_t>(config_.numSpeakers);
    if (n == 0 ? finalized != 0 : finalized % n != 0) {
        throw DiarizerTimelineError::misalignedFinalizedPredictions(static_cast<std::int64_t>(finalized),
                                                                    config_.numSpeakers);
    }
    if (n == 0 ? tentative != 0 : tentative % n != 0) {
        throw DiarizerTimelineError::misalignedTentativePredictions(static_cast<std::int64_t>(tentative),
                                                                    config_.numSpeakers);
    }
}

DiarizerTimelineUpdate DiarizerTimeline::addChunk(const DiarizerChunkResult& chunk) {
    verifyPredictionCounts(chunk.finalizedPredictions.size(), chunk.tentativePredictions.size());
    if (!frameCountMatches(chunk.finalizedFrameCount, chunk.finalizedPredictions.size(), config_.numSpeakers) ||
        !frameCountMatches(chunk.tentativeFrameCount, chunk.tentativePredictions.size(), config_.numSpeakers)) {
        throw std::invalid_argument("The chunk's frame counts disagree with its predictions.");
    }

    std::lock_guard lock(mutex_);
    finalizedPredictions_.insert(finalizedPredictions_.end(), chunk.finalizedPredictions.begin(),
                                 chunk.finalizedPredictions.end());
    tentativePredictions_.assign(chunk.tentativePredictions.begin(), chunk.tentativePredictions.end());
    for (auto& [slot, speaker] : speakers_) speaker->removeAllTentative(true);
    std::map<std::int64_t, std::size_t> finalizedCountBefore;
    for (auto& [slot, speaker] : speakers_) finalizedCountBefore[slot] = speaker->finalizedSegmentCount();

    updateSegments(chunk.finalizedPredictions, chunk.finalizedFrameCount, true, false);
    numFinalizedFrames_ += chunk.finalizedFrameCount;
    offerPending();
    updateSegments(chunk.tentativePredictions, chunk.tentativeFrameCount, false, true);
    trimPredictions();

    DiarizerTimelineUpdate update{{}, {}, chunk};
    for (auto& [slot, speaker] : speakers_) {
        const auto noted = finalizedCountBefore.find(slot);
        auto finalized = speaker->finalizedSegmentsAfter(noted == finalizedCountBefore.end() ? 0 : noted->second);
        update.finalizedSegments.insert(update.finalizedSegments.end(), finalized.begin(), finalized.end());
        auto tentative = speaker->tentativeSegments();
        update.tentativeSegments.insert(update.tentativeSegments.end(), tentative.begin(), tentative.end());
    }
    return update;
}

DiarizerTimelineUpdate DiarizerTimeline::addPredictions(std::span<const float> finalizedPredictions,
                                                        std::span<const float> tentativePredictions) {
    const auto startFrame = numFinalizedFrames();
    const auto n = config_.numSpeakers;
    return addChunk(DiarizerChunkResult(startFrame, {finalizedPredictions.begin(), finalizedPredictions.end()},
                                        wholeFrames(finalizedPredictions.size(), n),
                                        {tentativePredictions.begin(), tentativePredictions.end()},
                                        wholeFrames(tentativePredictions.size(), n)));
}

void DiarizerTimeline::updateSegments(std::span<const float> predictions, std::int64_t numFrames, bool isFinalized,
                                      bool addTrailingTentative) {
    if (numFrames <= 0 && !addTrailingTentative) return;
    const auto n = config_.numSpeakers;
    const auto firstFrame = numFinalizedFrames_;
    const auto framesAfter = firstFrame + std::max<std::int64_t>(numFrames, 0);
    // A segment ending here or later could still be joined by an onset in frames not yet final.
    const auto boundary = framesAfter - (config_.onsetPadFrames + config_.offsetPadFrames + config_.minFramesOff);

    for (std::int64_t slot = 0; slot < n; ++slot) {
        // A tentative pass works on a copy, so tentative frames are judged afresh on every step.
        StreamingState state = states_[static_cast<std::size_t>(slot)];
        for (std::int64_t k = 0; k < numFrames; ++k) {
            const float p = predictions[static_cast<std::size_t>(k * n + slot)];
            const std::int64_t frame = firstFrame + k;
            if (state.isSpeaking) {
                if (p >= config_.offsetThreshold) {
                    state.activitySum += p;
                    state.activeFrameCount += 1;
                    continue;
                }
                // Below the offset threshold, or NaN: the run ends and this frame is not counted.
                const std::int64_t end = frame + config_.offsetPadFrames;
                if (end - state.startFrame > config_.minFramesOn) {
                    auto segment = makeSegment(slot, state.startFrame, end, isFinalized && end < boundary,
                                               state.activitySum, state.activeFrameCount);
                    const auto placement = place(slot, std::move(segment), isFinalized, boundary);
                    state.lastSegment =
                        ClosedSegmentStats{state.startFrame, end, state.activitySum, state.activeFrameCount, placement};
                }
                state.isSpeaking = false;
                state.activitySum = 0;
                state.activeFrameCount = 0;
            } else if (p > config_.onsetThreshold) {
                const std::int64_t paddedStart = std::max<std::int64_t>(0, frame - config_.onsetPadFrames);
                if (state.lastSegment && paddedStart - state.lastSegment->end <= config_.minFramesOff) {
                    takeBack(slot, *state.lastSegment, isFinalized);
                    state.startFrame = state.lastSegment->start;
                    state.activitySum = state.lastSegment->activitySum + p;
                    state.activeFrameCount = state.lastSegment->activeFrameCount + 1;
                } else {
                    state.startFrame = paddedStart;
                    state.activitySum = p;
                    state.activeFrameCount = 1;
                }
                state.isSpeaking = true;
            }
        }
        if (isFinalized) {
            states_[static_cast<std::size_t>(slot)] = state;
            settlePending(slot, boundary);
        }
        const std::int64_t trailingEnd = framesAfter + config_.offsetPadFrames;
        if (addTrailingTentative && state.isSpeaking && state.startFrame < trailingEnd) {
            speakerFor(slot).appendTentative(
                makeSegment(slot, state.startFrame, trailingEnd, false, state.activitySum, state.activeFrameCount));
        }
    }
}

DiarizerSegment DiarizerTimeline::makeSegment(std::int64_t slot, std::int64_t start, std::int64_t end, bool finalized,
                                              float activitySum, std::int64_t activeFrameCount) const {
    const float confidence = activeFrameCount < 1 ? 0.0F : activitySum / static_cast<float>(activeFrameCount);
    return {slot, start, end, finalized, config_.frameDurationSeconds, confidence};
}

DiarizerTimeline::Placement DiarizerTimeline::place(std::int64_t slot, DiarizerSegment segment, bool finalizedPass,
                                                    std::int64_t boundary) {
    auto& speaker = speakerFor(slot);
    if (!finalizedPass) {
        speaker.appendTentative(std::move(segment));
        return Placement::tentativeList;
    }
    // Older pending segments can no longer be joined once a newer one exists;
    // those the boundary has passed go first, so the finalized list stays in order.
    settlePending(slot, boundary);
    if (segment.isFinalized) {
        speaker.appendFinalized(std::move(segment));
        return Placement::finalizedList;
    }
    pending_[static_cast<std::size_t>(slot)].push_back(std::move(segment));
    return Placement::pending;
}

void DiarizerTimeline::takeBack(std::int64_t slot, const ClosedSegmentStats& candidate, bool finalizedPass) {
    const DiarizerSegment expected(slot, candidate.start, candidate.end, false, config_.frameDurationSeconds, 0);
    auto& pending = pending_[static_cast<std::size_t>(slot)];
    const auto speaker = speakers_.find(slot);
    switch (candidate.placement) {
        case Placement::pending:
            // A finalized pass holds the pending segment itself; a tentative pass
            // sees it as the copy offered to the speaker's tentative list.
            if (finalizedPass) {
                if (!pending.empty() && pending.back() == expected) pending.pop_back();
            } else if (speaker != speakers_.end()) {
                speaker->second->popLast(false, expected);
            }
            break;
        case Placement::finalizedList:
            // Provisional frames never take a final segment back.
            if (finalizedPass && speaker != speakers_.end()) speaker->second->popLast(true, expected);
            break;
        case Placement::tentativeList:
            if (speaker != speakers_.end()) speaker->second->popLast(false, expected);
            break;
    }
}

void DiarizerTimeline::settlePending(std::int64_t slot, std::int64_t boundary) {
    auto& pending = pending_[static_cast<std::size_t>(slot)];
    auto settled = pending.begin();
    while (settled != pending.end() && settled->endFrame < boundary) ++settled;
    if (settled == pending.begin()) return;
    auto& speaker = speakerFor(slot);
    for (auto segment = pending.begin(); segment != settled; ++segment) {
        segment->isFinalized = true;
        speaker.appendFinalized(*segment);
    }
    pending.erase(pending.begin(), settled);
    // The slot's merge candidate, when it was one of these, now sits in the finalized list.
    auto& candidate = states_[static_cast<std::size_t>(slot)].lastSegment;
    if (candidate && candidate->placement == Placement::pending && candidate->end < boundary) {
        candidate->placement = Placement::finalizedList;
    }
}

void DiarizerTimeline::offerPending() {
    for (std::size_t slot = 0; slot < pending_.size(); ++slot) {
        if (pending_[slot].empty()) continue;
        auto& speaker = speakerFor(static_cast<std::int64_t>(slot));
        for (const auto& segment : pending_[slot]) speaker.appendTentative(segment);
    }
}

DiarizerSpeaker& DiarizerTimeline::speakerFor(std::int64_t slot) {
    auto& speaker = speakers_[slot];
    if (!speaker) speaker = std::make_shared<DiarizerSpeaker>(platform::Uuid(), slot);
    return *speaker;
}

void DiarizerTimeline::finalize() {
    std::lock_guard lock(mutex_);
    finalizeLocked();
}

void DiarizerTimeline::finalizeLocked() {
    finalizedPredictions_.insert(finalizedPredictions_.end(), tentativePredictions_.begin(),
                                 tentativePredictions_.end());
    numFinalizedFrames_ += wholeFrames(tentativePredictions_.size(), config_.numSpeakers);
    tentativePredictions_.clear();
    // Pending segments already sit in their speakers' tentative lists, as
    // offered on the last step (or joined there into a longer one), so the
    // speakers' own finalization makes them final.
    for (std::size_t slot = 0; slot < pending_.size(); ++slot) {
        pending_[slot].clear();
        auto& candidate = states_[slot].lastSegment;
        if (candidate && candidate->placement == Placement::pending) candidate->placement = Placement::finalizedList;
    }
    for (auto& [slot, speaker] : speakers_) speaker->finalize(config_.minFramesOn);
    trimPredictions();
}

void DiarizerTimeline::rebuild(std::span<const float> finalizedPredictions, std::span<const float> tentativePredictions,
                               bool keepingSpeakers, bool isComplete) {
    verifyPredictionCounts(finalizedPredictions.size(), tentativePredictions.size());
    std::lock_guard lock(mutex_);
    resetLocked(keepingSpeakers);
    finalizedPredictions_.assign(finalizedPredictions.begin(), finalizedPredictions.end());
    tentativePredictions_.assign(tentativePredictions.begin(), tentativePredictions.end());
    const auto finalizedFrames = wholeFrames(finalizedPredictions.size(), config_.numSpeakers);
    updateSegments(finalizedPredictions, finalizedFrames, true, false);
    numFinalizedFrames_ = finalizedFrames;
    offerPending();
    updateSegments(tentativePredictions, wholeFrames(tentativePredictions.size(), config_.numSpeakers), false, true);
    if (isComplete) {
        finalizeLocked();
    } else {
        trimPredictions();
    }
}

void DiarizerTimeline::clearStreamLocked() {
    finalizedPredictions_.clear();
    tentativePredictions_.clear();
    numFinalizedFrames_ = 0;
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot) freshenSlot(slot);
}

void DiarizerTimeline::resetLocked(bool keepingSpeakers) {
    clearStreamLocked();
    if (keepingSpeakers) {
        for (auto& [slot, speaker] : speakers_) speaker->reset();
    } else {
        speakers_.clear();
    }
}

void DiarizerTimeline::reset(bool keepingSpeakers) {
    std::lock_guard lock(mutex_);
    resetLocked(keepingSpeakers);
}

void DiarizerTimeline::resetKeepingSpeakersWhere(const std::function<bool(const DiarizerSpeaker&)>& keep) {
    std::lock_guard lock(mutex_);
    clearStreamLocked();
    std::erase_if(speakers_, [&](const auto& entry) { return !keep(*entry.second); });
    for (auto& [slot, speaker] : speakers_) speaker->reset();
}

void DiarizerTimeline::freshenSlot(std::int64_t slot) {
    states_[static_cast<std::size_t>(slot)] = StreamingState{};
    pending_[static_cast<std::size_t>(slot)].clear();
}

void DiarizerTimeline::trimPredictions() {
    if (!config_.maxStoredFrames) return;
    const auto keep =
        static_cast<std::size_t>(*config_.maxStoredFrames) * static_cast<std::size_t>(config_.numSpeakers);
    if (finalizedPredictions_.size() <= keep) return;
    finalizedPredictions_.erase(finalizedPredictions_.begin(),
                                finalizedPredictions_.end() - static_cast<std::ptrdiff_t>(keep));
}

DiarizerTimeline::SpeakerMap DiarizerTimeline::speakers() const {
    std::lock_guard lock(mutex_);
    return speakers_;
}

void DiarizerTimeline::setSpeakers(SpeakerMap speakers) {
    std::erase_if(speakers, [&](const auto& entry) {
        return entry.first < 0 || entry.first >= config_.numSpeakers || !entry.second;
    });
    std::lock_guard lock(mutex_);
    for (auto& [slot, speaker] : speakers) speaker->setIndex(slot);
    speakers_ = std::move(speakers);
}

std::optional<std::int64_t> DiarizerTimeline::freeOrGivenSlot(std::optional<std::int64_t> index) const {
    if (index) {
        if (*index < 0 || *index >= config_.numSpeakers) return std::nullopt;
        return index;
    }
    for (std::int64_t slot = 0; slot < config_.numSpeakers; ++slot) {
        if (!speakers_.contains(slot)) return slot;
    }
    return std::nullopt;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::optional<std::string> name,
                                                                 std::optional<std::int64_t> index) {
    std::lock_guard lock(mutex_);
    const auto slot = freeOrGivenSlot(index);
    if (!slot) return nullptr;
    if (const auto present = speakers_.find(*slot); present != speakers_.end()) {
        present->second->setName(std::move(name));
        return present->second;
    }
    auto speaker = std::make_shared<DiarizerSpeaker>(platform::Uuid(), *slot, std::move(name));
    speakers_[*slot] = speaker;
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::upsertSpeaker(std::shared_ptr<DiarizerSpeaker> speaker,
                                                                 std::optional<std::int64_t> index,
                                                                 bool transferCurrentSegment) {
    if (!speaker) return nullptr;
    std::lock_guard lock(mutex_);
    const auto slot = freeOrGivenSlot(index);
    if (!slot) return nullptr;
    if (transferCurrentSegment) {
        const auto& state = states_[static_cast<std::size_t>(*slot)];
        if (const auto present = speakers_.find(*slot); present != speakers_.end() && state.isSpeaking) {
            const auto last = present->second->lastSegment();
            if (last && last->startFrame >= state.startFrame) {
                if (auto moved = present->second->popLast()) speaker->append(std::move(*moved));
            }
        }
        freshenSlot(*slot);
    }
    speakers_[*slot] = speaker;
    speaker->setIndex(*slot);
    return speaker;
}

std::shared_ptr<DiarizerSpeaker> DiarizerTimeline::removeSpeaker(std::int64_t index, bool clearCurrentSegment) {
    if (index < 0 || index >= config_.numSpeakers) return nullptr;
    std::lock_guard lock(mutex_);
    if (clearCurrentSegment) states_[static_cast<std::size_t>(index)] = StreamingState{};
    // Segments waiting to become final belong to the speaker that leaves.
    pending_[static_cast<std::size_t>(index)].clear();
    const auto present = speakers_.find(index);
    if (present == speakers_.end()) return nullptr;
    auto speaker = present->second;
    speakers_.erase(present);
    return speaker;
}

float DiarizerTimeline::probability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard lock(mutex_);
    const auto stored = wholeFrames(finalizedPredictions_.size(), config_.numSpeakers);
    return lookup(finalizedPredictions_, numFinalizedFrames_ - stored, speaker, frame, config_.numSpeakers);
}

float DiarizerTimeline::tentativeProbability(std::int64_t speaker, std::int64_t frame) const {
    std::lock_guard lock(mutex_);
    return lookup(tentativePredictions_, numFinalizedFrames_, speaker, frame, config_.numSpeakers);
}

std::vector<float> DiarizerTimeline::finalizedPredictions() const {
    std::lock_guard lock(mutex_);
    return finalizedPredictions_;
}

std::vector<float> DiarizerTimeline::tentativePredictions() const {
    std::lock_guard lock(mutex_);
    return tentativePredictions_;
}

std::int64_t DiarizerTimeline::numFinalizedFrames() const {
    std::lock_guard lock(mutex_);
    return numFinalizedFrames_;
}

std::int64_t DiarizerTimeline::numTentativeFrames() const {
    std::lock_guard lock(mutex_);
    return wholeFrames(tentativePredictions_.size(), config_.numSpeakers);
}

std::int64_t DiarizerTimeline::numFrames() const {
    std::lock_guard lock(mutex_);
    return numFinalizedFrames_ + wholeFrames(tentativePredictions_.size(), config_.numSpeakers);
}

float DiarizerTimeline::finalizedDuration() const {
    return static_cast<float>(numFinalizedFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::tentativeDuration() const {
    return static_cast<float>(numTentativeFrames()) * config_.frameDurationSeconds;
}

float DiarizerTimeline::duration() const {
    return static_cast<float>(numFrames()) * config_.frameDurationSeconds;
}

bool DiarizerTimeline::hasSegments() const {
    const auto snapshot = speakers();
    return std::any_of(snapshot.begin(), snapshot.end(), [](const auto& entry) { return entry.second->hasSegments(); });
}

}  // namespace sonavex
