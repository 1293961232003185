// The speaker database's upkeep beyond assignment: permanence, merging and
// merge suggestions, removals, insert-or-update of whole records, moving one
// segment between speakers, and summary statistics.
#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "Sonavex/diarization/chunked/SendableSpeaker.h"
#include "Sonavex/diarization/chunked/SpeakerManager.h"
#include "Sonavex/diarization/chunked/SpeakerUtilities.h"

namespace sonavex {

void SpeakerManager::makeSpeakerPermanent(const std::string& speakerId) {
    std::unique_lock lock(queue_);
    if (const auto speaker = speakerDatabase_.find(speakerId)) {
        logger_.info("Marking speaker " + speakerId + " as permanent.");
        speaker->isPermanent = true;
    } else {
        logger_.warning("Failed to mark speaker " + speakerId + " as permanent (speaker not found).");
    }
}

void SpeakerManager::revokePermanence(const std::string& speakerId) {
    std::unique_lock lock(queue_);
    if (const auto speaker = speakerDatabase_.find(speakerId)) {
        logger_.info("Revoking permanence from speaker " + speakerId + ".");
        speaker->isPermanent = false;
    } else {
        logger_.warning("Failed to revoke permanence from speaker " + speakerId + " (speaker not found).");
    }
}

void SpeakerManager::mergeSpeaker(const std::string& sourceId, const std::string& destinationId,
                                  const std::optional<std::string>& mergedName, bool stopIfPermanent) {
    // Merging a speaker into itself would double its history and then delete it.
    if (sourceId == destinationId) return;
    std::unique_lock lock(queue_);
    const auto source = speakerDatabase_.find(sourceId);
    const auto destination = speakerDatabase_.find(destinationId);
    if (!source || !destination) return;
    if (stopIfPermanent && source->isPermanent) return;
    destination->mergeWith(*source, mergedName);
    speakerDatabase_.erase(sourceId);
}

std::vector<SpeakerManager::MergePair> SpeakerManager::findMergeablePairs(std::optional<float> speakerThreshold,
                                                                          bool excludeIfBothPermanent) {
    std::shared_lock lock(queue_);
    const float threshold = speakerThreshold.value_or(this->speakerThreshold());
    const auto& entries = speakerDatabase_.entries();
    std::vector<MergePair> pairs;
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        const Speaker& a = *entries[i].second;
        for (std::size_t j = i + 1; j < entries.size(); ++j) {
            const Speaker& b = *entries[j].second;
            if (excludeIfBothPermanent && a.isPermanent && b.isPermanent) {
                logger_.info("findMergeablePairs: Skipping " + a.id() + " and " + b.id() + " as both are permanent");
                continue;
            }
            const float distance = SpeakerUtilities::cosineDistance(a.currentEmbedding, b.currentEmbedding);
            if (!(distance < threshold)) continue;
            if (b.isPermanent) {
                pairs.push_back({a.id(), b.id()});
            } else {
                pairs.push_back({b.id(), a.id()});
            }
        }
    }
    return pairs;
}

void SpeakerManager::removeSpeaker(const std::string& speakerId, bool keepIfPermanent) {
    std::unique_lock lock(queue_);
    const auto speaker = speakerDatabase_.find(speakerId);
    if (keepIfPermanent && speaker && speaker->isPermanent) {
        logger_.warning("Failed to remove speaker: " + speakerId + " (Speaker is permanent)");
        return;
    }
    if (speakerDatabase_.erase(speakerId)) {
        logger_.info("Removing speaker: " + speakerId);
    } else {
        logger_.warning("Failed to remove speaker: " + speakerId + " (Speaker not found)");
    }
}

void SpeakerManager::removeWhere(const std::function<bool(const Speaker&)>& remove, bool keepIfPermanent,
                                 const std::string& reason) {
    std::unique_lock lock(queue_);
    speakerDatabase_.eraseIf([&](const SpeakerMap::Entry& entry) {
        const Speaker& speaker = *entry.second;
        if (keepIfPermanent && speaker.isPermanent) return false;
        if (!remove(speaker)) return false;
        logger_.info("Removing speaker " + entry.first + reason);
        return true;
    });
}

void SpeakerManager::removeSpeakersInactive(SpeakerTimestamp since, bool keepIfPermanent) {
    removeWhere([&](const Speaker& speaker) { return speaker.updatedAt < since; }, keepIfPermanent,
                " due to inactivity");
}

void SpeakerManager::removeSpeakersInactive(double forSeconds, bool keepIfPermanent) {
    const auto window =
        std::chrono::duration_cast<SpeakerTimestamp::duration>(std::chrono::duration<double>(forSeconds));
    removeSpeakersInactive(std::chrono::system_clock::now() - window, keepIfPermanent);
}

void SpeakerManager::removeSpeakers(const SpeakerPredicate& predicate, bool keepIfPermanent) {
    removeWhere(predicate, keepIfPermanent, " based on predicate");
}

void SpeakerManager::removeSpeakers(const SpeakerPredicate& predicate) {
    removeSpeakers(predicate, true);
}

void SpeakerManager::upsertSpeaker(const Speaker& speaker) {
    upsertSpeaker(speaker.id(), speaker.currentEmbedding, speaker.duration, speaker.rawEmbeddings, speaker.updateCount,
                  speaker.createdAt, speaker.updatedAt, speaker.isPermanent);
}

void SpeakerManager::upsertSpeaker(const std::string& id, std::span<const float> currentEmbedding, float duration,
                                   const std::vector<RawEmbedding>& rawEmbeddings, std::int64_t updateCount,
                                   std::optional<SpeakerTimestamp> createdAt, std::optional<SpeakerTimestamp> updatedAt,
                                   bool isPermanent) {
    std::unique_lock lock(queue_);
    const SpeakerTimestamp now = std::chrono::system_clock::now();
    if (const auto existing = speakerDatabase_.find(id)) {
        existing->currentEmbedding.assign(currentEmbedding.begin(), currentEmbedding.end());
        existing->duration = duration;
        existing->rawEmbeddings = rawEmbeddings;
        existing->updateCount = updateCount;
        existing->updatedAt = updatedAt.value_or(now);
        existing->isPermanent = existing->isPermanent || isPermanent;
        logger_.info("Updated existing speaker: " + id);
        return;
    }
    auto speaker = std::make_shared<Speaker>(id, std::nullopt, currentEmbedding, duration, createdAt.value_or(now),
                                             updatedAt.value_or(now), isPermanent);
    speaker->rawEmbeddings = rawEmbeddings;
    speaker->updateCount = updateCount;
    speakerDatabase_.set(id, std::move(speaker));
    if (const auto number = speakerIdNumber(id)) {
        highestSpeakerId_ = std::max(highestSpeakerId_, *number);
        nextSpeakerId_ =
            std::max(nextSpeakerId_, *number == std::numeric_limits<std::int64_t>::max() ? *number : *number + 1);
    }
    logger_.info("Inserted new speaker: " + id);
}

void SpeakerManager::resetPermanentFlags() {
    std::unique_lock lock(queue_);
    for (const auto& entry : speakerDatabase_.entries()) entry.second->isPermanent = false;
}

bool SpeakerManager::reassignSegment(const platform::Uuid& segmentId, const std::string& fromId,
                                     const std::string& toId) {
    std::unique_lock lock(queue_);
    const auto from = speakerDatabase_.find(fromId);
    const auto to = speakerDatabase_.find(toId);
    if (!from || !to) {
        logger_.warning("One or both speakers not found: from=" + fromId + ", to=" + toId);
        return false;
    }
    auto& history = from->rawEmbeddings;
    const auto found = std::find_if(history.begin(), history.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == history.end()) {
        logger_.warning("Segment " + segmentId.uuidString() + " not found in speaker " + fromId);
        return false;
    }
    RawEmbedding moved = *found;
    history.erase(found);
    to->rawEmbeddings.push_back(std::move(moved));
    logger_.info("✅ Reassigned segment " + segmentId.uuidString() + " from " + fromId + " to " + toId);
    return true;
}

SpeakerManager::GlobalSpeakerStats SpeakerManager::getGlobalSpeakerStats() {
    std::shared_lock lock(queue_);
    const auto& entries = speakerDatabase_.entries();
    if (entries.empty()) return {0, 0, 0, 0};
    const auto totalSpeakers = static_cast<std::int64_t>(entries.size());
    float totalDuration = 0;
    // Summed in floating point: stored update counts may be as large as the caller likes.
    double totalUpdates = 0;
    std::int64_t speakersWithHistory = 0;
    for (const auto& [id, speaker] : entries) {
        totalDuration += speaker->duration;
        totalUpdates += static_cast<double>(speaker->updateCount);
        if (!speaker->rawEmbeddings.empty()) ++speakersWithHistory;
    }
    const float average = static_cast<float>(totalUpdates) / static_cast<float>(totalSpeakers) / 10.0f;
    char message[256];
    std::snprintf(message, sizeof message,
                  "Global stats - Speakers: %lld, Duration: %.1fs, Avg confidence: %.2f, With history: %lld",
                  static_cast<long long>(totalSpeakers), static_cast<double>(totalDuration),
                  static_cast<double>(average), static_cast<long long>(speakersWithHistory));
    logger_.info(message);
    return {totalSpeakers, totalDuration, std::min(average, 1.0f), speakersWithHistory};
}

}  // namespace sonavex
