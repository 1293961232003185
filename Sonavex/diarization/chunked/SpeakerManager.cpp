#include "Sonavex/diarization/chunked/SpeakerManager.h"

#include <algorithm>
#include <limits>
#include <mutex>
#include <shared_mutex>

#include "Sonavex/diarization/chunked/SendableSpeaker.h"
#include "Sonavex/diarization/chunked/SpeakerUtilities.h"
#include "Sonavex/shared/NumberText.h"
#include "Sonavex/shared/VDSPOperations.h"

namespace sonavex {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
constexpr std::int64_t largestId = std::numeric_limits<std::int64_t>::max();

// N + 1 without overflowing at the top of the range.
std::int64_t following(std::int64_t number) {
    return number == largestId ? largestId : number + 1;
}

bool hasEnergy(std::span<const float> embedding) {
    float sumOfSquares = 0;
    for (const float value : embedding) sumOfSquares += value * value;
    return sumOfSquares > 0.01f;
}

}  // namespace

SpeakerManager::SpeakerManager(float speakerThreshold, float embeddingThreshold, float minSpeechDuration,
                               float minEmbeddingUpdateDuration)
    : speakerThreshold_(speakerThreshold),
      embeddingThreshold_(embeddingThreshold),
      minSpeechDuration_(minSpeechDuration),
      minEmbeddingUpdateDuration_(minEmbeddingUpdateDuration) {}

SpeakerManager::Closest SpeakerManager::closestSpeaker(std::span<const float> embedding) const {
    Closest closest{nullptr, infinity};
    for (const auto& [id, speaker] : speakerDatabase_.entries()) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker->currentEmbedding);
        if (distance < closest.distance) closest = {speaker, distance};
    }
    return closest;
}

std::shared_ptr<Speaker> SpeakerManager::assignSpeaker(std::span<const float> embedding, float speechDuration,
                                                       float /*confidence*/, std::optional<float> speakerThreshold,
                                                       const std::optional<std::string>& /*newName*/) {
    if (embedding.size() != embeddingSize) {
        logger_.error("Invalid embedding size: " + std::to_string(embedding.size()));
        return nullptr;
    }
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    const float threshold = speakerThreshold.value_or(this->speakerThreshold());

    std::unique_lock lock(queue_);
    const Closest closest = closestSpeaker(normalized);
    if (closest.speaker && closest.distance < threshold) {
        const std::string id = closest.speaker->id();
        updateExistingSpeaker(id, normalized, speechDuration, closest.distance);
        return speakerDatabase_.find(id);
    }
    if (speechDuration >= minSpeechDuration()) {
        const auto id = createNewSpeaker(normalized, speechDuration, closest.distance, std::nullopt, false);
        return id ? speakerDatabase_.find(*id) : nullptr;
    }
    logger_.debug("Audio segment too short (" + numberText(speechDuration) + "s) to create new speaker");
    return nullptr;
}

void SpeakerManager::updateExistingSpeaker(const std::string& speakerId, std::span<const float> embedding,
                                           float duration, float distance) {
    const auto speaker = speakerDatabase_.find(speakerId);
    if (!speaker) {
        logger_.error("Speaker " + speakerId + " not found in database");
        return;
    }
    if (distance < embeddingThreshold()) {
        if (hasEnergy(embedding)) speaker->updateMainEmbedding(duration, embedding, platform::Uuid(), 0.9f);
        return;
    }
    speaker->duration += duration;
    speaker->updatedAt = std::chrono::system_clock::now();
}

std::optional<std::string> SpeakerManager::createNewSpeaker(std::span<const float> embedding, float duration,
                                                            float distanceToClosest,
                                                            const std::optional<std::string>& name, bool isPermanent) {
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    // Known speakers loaded or upserted under numeric identifiers may sit
    // ahead of the counter; a new speaker never replaces one of them.
    while (speakerDatabase_.contains(std::to_string(nextSpeakerId_))) {
        if (nextSpeakerId_ == largestId) {
            logger_.error("No unused speaker identifier left after " + std::to_string(nextSpeakerId_));
            return std::nullopt;
        }
        ++nextSpeakerId_;
    }
    const std::int64_t number = nextSpeakerId_;
    const std::string id = std::to_string(number);
    nextSpeakerId_ = following(number);
    highestSpeakerId_ = std::max(highestSpeakerId_, number);

    const SpeakerTimestamp now = std::chrono::system_clock::now();
    auto speaker = std::make_shared<Speaker>(id, name.value_or("Speaker " + id), normalized, duration, std::nullopt,
                                             std::nullopt, isPermanent);
    speaker->addRawEmbedding(RawEmbedding(platform::Uuid(), normalized, now));
    speakerDatabase_.set(id, std::move(speaker));
    logger_.info("Created new speaker " + id + " (distance to closest: " + numberText(distanceToClosest) + ")");
    return id;
}

SpeakerManager::SpeakerMatch SpeakerManager::findSpeaker(std::span<const float> embedding,
                                                         std::optional<float> speakerThreshold) {
    std::shared_lock lock(queue_);
    const float threshold = speakerThreshold.value_or(this->speakerThreshold());
    const Closest closest = closestSpeaker(embedding);
    if (closest.speaker && closest.distance <= threshold) return {closest.speaker->id(), closest.distance};
    return {std::nullopt, infinity};
}

std::vector<SpeakerManager::SpeakerDistance> SpeakerManager::findMatchingSpeakers(
    std::span<const float> embedding, std::optional<float> speakerThreshold) {
    std::shared_lock lock(queue_);
    const float threshold = speakerThreshold.value_or(this->speakerThreshold());
    std::vector<SpeakerDistance> matches;
    for (const auto& [id, speaker] : speakerDatabase_.entries()) {
        const float distance = SpeakerUtilities::cosineDistance(embedding, speaker->currentEmbedding);
        if (distance <= threshold) matches.push_back({id, distance});
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const SpeakerDistance& a, const SpeakerDistance& b) { return a.distance < b.distance; });
    return matches;
}

std::vector<std::string> SpeakerManager::findSpeakers(const SpeakerPredicate& predicate) {
    std::shared_lock lock(queue_);
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_.entries()) {
        if (predicate(*speaker)) ids.push_back(id);
    }
    return ids;
}

bool SpeakerManager::hasSpeaker(const std::string& speakerId) {
    std::shared_lock lock(queue_);
    return speakerDatabase_.contains(speakerId);
}

float SpeakerManager::cosineDistance(std::span<const float> a, std::span<const float> b) {
    return SpeakerUtilities::cosineDistance(a, b);
}

std::size_t SpeakerManager::speakerCount() {
    std::shared_lock lock(queue_);
    return speakerDatabase_.size();
}

std::vector<std::string> SpeakerManager::sortedIds(bool permanentOnly) const {
    std::vector<std::string> ids;
    for (const auto& [id, speaker] : speakerDatabase_.entries()) {
        if (!permanentOnly || speaker->isPermanent) ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::string> SpeakerManager::speakerIds() {
    std::shared_lock lock(queue_);
    return sortedIds(false);
}

std::vector<std::string> SpeakerManager::permanentSpeakerIds() {
    std::shared_lock lock(queue_);
    return sortedIds(true);
}

std::vector<std::string> SpeakerManager::getCurrentSpeakerNames() {
    std::shared_lock lock(queue_);
    return sortedIds(false);
}

std::unordered_map<std::string, std::shared_ptr<Speaker>> SpeakerManager::getAllSpeakers() {
    std::shared_lock lock(queue_);
    return {speakerDatabase_.entries().begin(), speakerDatabase_.entries().end()};
}

std::vector<std::shared_ptr<Speaker>> SpeakerManager::getSpeakerList() {
    std::shared_lock lock(queue_);
    std::vector<std::shared_ptr<Speaker>> speakers;
    speakers.reserve(speakerDatabase_.size());
    for (const auto& entry : speakerDatabase_.entries()) speakers.push_back(entry.second);
    return speakers;
}

std::shared_ptr<Speaker> SpeakerManager::getSpeaker(const std::string& speakerId) {
    std::shared_lock lock(queue_);
    return speakerDatabase_.find(speakerId);
}

void SpeakerManager::reset(bool keepIfPermanent) {
    std::unique_lock lock(queue_);
    if (keepIfPermanent) {
        speakerDatabase_.eraseIf([](const SpeakerMap::Entry& entry) { return !entry.second->isPermanent; });
        std::int64_t highest = 0;
        for (const auto& entry : speakerDatabase_.entries()) {
            if (const auto number = speakerIdNumber(entry.first)) highest = std::max(highest, *number);
        }
        highestSpeakerId_ = highest;
        nextSpeakerId_ = following(highest);
    } else {
        speakerDatabase_.clear();
        nextSpeakerId_ = 1;
        highestSpeakerId_ = 0;
    }
    logger_.info("Speaker database reset");
}

void SpeakerManager::initializeKnownSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers,
                                             SpeakerInitializationMode mode, bool preserveIfPermanent) {
    if (mode == SpeakerInitializationMode::reset) reset(preserveIfPermanent);

    std::unique_lock lock(queue_);
    std::int64_t highestAccepted = 0;
    for (const auto& speaker : speakers) {
        if (!speaker) continue;
        const std::string& id = speaker->id();
        if (speaker->currentEmbedding.size() != embeddingSize) {
            logger_.warning("Skipping speaker " + id +
                            " - invalid embedding size: " + std::to_string(speaker->currentEmbedding.size()));
            continue;
        }
        if (const auto existing = speakerDatabase_.find(id)) {
            const bool protectedRecord = existing->isPermanent && preserveIfPermanent;
            switch (mode) {
                case SpeakerInitializationMode::reset:
                case SpeakerInitializationMode::overwrite:
                    if (protectedRecord) {
                        logger_.warning("Failed to overwrite Speaker " + id + " because it is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Overwriting old speaker.");
                    speakerDatabase_.set(id, speaker);
                    break;
                case SpeakerInitializationMode::merge:
                    if (protectedRecord) {
                        logger_.warning("Failed to merge Speaker " + id + " into Speaker " + existing->id() +
                                        " because the existing speaker is permanent. Skipping");
                        continue;
                    }
                    logger_.warning("Speaker " + id + " is already initialized. Merging with old speaker.");
                    existing->mergeWith(*speaker, speaker->name);
                    break;
                case SpeakerInitializationMode::skip:
                    logger_.warning("Speaker " + id + " is already initialized. Skipping new speaker.");
                    continue;
            }
        } else {
            speakerDatabase_.set(id, speaker);
        }
        if (const auto number = speakerIdNumber(id)) highestAccepted = std::max(highestAccepted, *number);
        logger_.info("Initialized known speaker: " + id + " with " + std::to_string(speaker->rawEmbeddings.size()) +
                     " raw embeddings");
    }
    highestSpeakerId_ = highestAccepted;
    nextSpeakerId_ = following(highestAccepted);
    logger_.info("Initialized with " + std::to_string(speakerDatabase_.size()) +
                 " known speakers, next ID will be: " + std::to_string(nextSpeakerId_));
}

}  // namespace sonavex
