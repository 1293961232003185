#include "Sonavex/diarization/chunked/SpeakerUtilities.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/NumberText.h"
#include "Sonavex/shared/VDSPOperations.h"

namespace sonavex {

namespace {

constexpr float infinity = std::numeric_limits<float>::infinity();
// The quality bar every embedding check of these helpers applies.
constexpr float minimumMagnitude = 0.1f;
// The history limit of updateSpeakerWithSegment, the same as a Speaker's.
constexpr std::int64_t historyCapacity = 50;

const AppLogger& logger() {
    static const AppLogger instance("SpeakerUtilities");
    return instance;
}

SpeakerTimestamp now() {
    return std::chrono::system_clock::now();
}

}  // namespace

const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::macOS{0.65f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::iOS{0.55f, 0.45f, 4.0f, 1.0f};
const SpeakerUtilities::AssignmentConfig SpeakerUtilities::AssignmentConfig::current{0.65f, 0.45f, 4.0f, 1.0f};

SpeakerUtilities::SpeakerCreationParams::SpeakerCreationParams(std::string id, std::optional<std::string> name,
                                                               float duration, std::vector<float> embedding,
                                                               SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt)
    : id(std::move(id)),
      name(name ? std::move(*name) : "Speaker " + this->id),
      duration(duration),
      embedding(std::move(embedding)),
      createdAt(createdAt),
      updatedAt(updatedAt) {}

float SpeakerUtilities::cosineDistance(std::span<const float> a, std::span<const float> b) {
    if (a.size() != b.size() || a.empty()) {
        logger().error("Invalid embeddings: a.count=" + std::to_string(a.size()) +
                       ", b.count=" + std::to_string(b.size()));
        return infinity;
    }
    float dot = 0, sumA = 0, sumB = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        sumA += a[i] * a[i];
        sumB += b[i] * b[i];
    }
    if (!(sumA > 0) || !(sumB > 0)) {
        logger().warning("Zero magnitude embedding detected");
        return infinity;
    }
    // Stored embeddings are normalised; skipping the square roots for them is
    // what keeps the database's scan cheap.
    const bool unitVectors = std::abs(sumA - 1) <= 0.001f && std::abs(sumB - 1) <= 0.001f;
    const float similarity = unitVectors ? dot : dot / (std::sqrt(sumA) * std::sqrt(sumB));
    if (similarity <= -1) return 2;
    return 1 - std::min(similarity, 1.0f);
}

bool SpeakerUtilities::validateEmbedding(std::span<const float> embedding, float minMagnitude) {
    if (embedding.empty()) {
        logger().error("Empty embedding");
        return false;
    }
    float sumOfSquares = 0;
    for (const float value : embedding) sumOfSquares += value * value;
    const float magnitude = std::sqrt(sumOfSquares);
    if (!(magnitude > minMagnitude)) {
        logger().warning("Low magnitude embedding: " + numberText(magnitude));
        return false;
    }
    if (std::any_of(embedding.begin(), embedding.end(), [](float value) { return !std::isfinite(value); })) {
        logger().error("Embedding contains NaN or Inf");
        return false;
    }
    return true;
}

SpeakerUtilities::AssignmentDecision SpeakerUtilities::shouldAssignSpeaker(float distance, float duration,
                                                                           const AssignmentConfig& config) {
    const float confidence = 1 - distance;
    if (distance < 0.2f) {
        return {true, !(duration < config.minSpeakerDuration), confidence, "Very high confidence match"};
    }
    if (distance < config.maxDistanceForAssignment && duration >= config.minSegmentDuration) {
        const bool update = duration >= config.minSpeakerDuration && distance <= config.maxDistanceForUpdate;
        return {true, update, confidence, "Sufficient confidence and duration"};
    }
    if (distance < config.maxDistanceForAssignment) return {false, false, confidence, "Duration too short"};
    return {false, false, confidence, "Distance too far"};
}

SpeakerUtilities::ClosestSpeaker SpeakerUtilities::findClosestSpeaker(
    std::span<const float> embedding, const std::vector<std::shared_ptr<Speaker>>& candidates) {
    ClosestSpeaker closest{nullptr, infinity};
    for (const auto& candidate : candidates) {
        const float distance = cosineDistance(embedding, candidate->currentEmbedding);
        if (distance < closest.distance) closest = {candidate, distance};
    }
    return closest;
}

SpeakerUtilities::SpeakerCreationResult SpeakerUtilities::validateSpeakerCreation(
    const std::string& id, const std::optional<std::string>& name, float duration, std::span<const float> embedding,
    const AssignmentConfig& config) {
    if (!(duration >= config.minSpeakerDuration)) {
        return SpeakerCreationFailure{"Duration " + numberText(duration) + " < minimum " +
                                      numberText(config.minSpeakerDuration)};
    }
    if (!validateEmbedding(embedding, minimumMagnitude)) {
        return SpeakerCreationFailure{"Invalid embedding: failed quality checks"};
    }
    const SpeakerTimestamp createdAt = now();
    return SpeakerCreationParams(id, name, duration, VDSPOperations::l2Normalize(embedding), createdAt, createdAt);
}

std::shared_ptr<Speaker> SpeakerUtilities::createSpeaker(const std::string& id, const std::optional<std::string>& name,
                                                         float duration, std::span<const float> embedding,
                                                         const AssignmentConfig& config) {
    const SpeakerCreationResult result = validateSpeakerCreation(id, name, duration, embedding, config);
    if (const auto* failure = std::get_if<SpeakerCreationFailure>(&result)) {
        logger().error("Failed to create speaker: " + failure->reason);
        return nullptr;
    }
    const auto& params = std::get<SpeakerCreationParams>(result);
    return std::make_shared<Speaker>(params.id, params.name, params.embedding, params.duration, params.createdAt,
                                     params.updatedAt, false);
}

std::optional<std::vector<float>> SpeakerUtilities::updateEmbedding(std::span<const float> current,
                                                                    std::span<const float> newEmbedding, float alpha) {
    if (current.empty() || current.size() != newEmbedding.size() ||
        !validateEmbedding(newEmbedding, minimumMagnitude)) {
        logger().error("Invalid embeddings for update");
        return std::nullopt;
    }
    std::vector<float> blended = VDSPOperations::l2Normalize(current);
    const std::vector<float> normalizedNew = VDSPOperations::l2Normalize(newEmbedding);
    for (std::size_t i = 0; i < blended.size(); ++i) blended[i] = alpha * blended[i] + (1 - alpha) * normalizedNew[i];
    return VDSPOperations::l2Normalize(blended);
}

std::optional<SpeakerUtilities::RawEmbeddingsAdded> SpeakerUtilities::addRawEmbedding(
    const std::vector<RawEmbedding>& to, const platform::Uuid& segmentId, std::span<const float> embedding,
    SpeakerTimestamp timestamp, std::int64_t maxCapacity) {
    if (!validateEmbedding(embedding, minimumMagnitude)) {
        logger().warning("Invalid embedding for segment " + segmentId.uuidString());
        return std::nullopt;
    }
    RawEmbedding raw(segmentId, embedding, timestamp);
    std::vector<RawEmbedding> updated = to;
    if (!updated.empty() && static_cast<std::int64_t>(updated.size()) >= maxCapacity) updated.erase(updated.begin());
    const bool shouldRecalculate = updated.size() > 1;
    updated.push_back(std::move(raw));
    return RawEmbeddingsAdded{std::move(updated), shouldRecalculate};
}

SpeakerUtilities::RawEmbeddingRemoved SpeakerUtilities::removeRawEmbedding(const std::vector<RawEmbedding>& from,
                                                                           const platform::Uuid& segmentId) {
    std::vector<RawEmbedding> updated = from;
    const auto found = std::find_if(updated.begin(), updated.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == updated.end()) return {std::move(updated), std::nullopt, false};
    RawEmbedding removed = *found;
    updated.erase(found);
    const bool shouldRecalculate = !updated.empty();
    return {std::move(updated), std::move(removed), shouldRecalculate};
}

std::optional<SpeakerUtilities::SpeakerUpdateResult> SpeakerUtilities::updateSpeakerWithSegment(
    std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
    float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding,
    const platform::Uuid& segmentId, float alpha, float minSegmentDuration) {
    if (segmentDuration < minSegmentDuration) return std::nullopt;
    if (!validateEmbedding(segmentEmbedding, minimumMagnitude)) return std::nullopt;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(segmentEmbedding);
    auto added = addRawEmbedding(currentRawEmbeddings, segmentId, normalized, now(), historyCapacity);
    if (!added) return std::nullopt;
    return SpeakerUpdateResult{updateEmbedding(currentMainEmbedding, normalized, alpha), std::move(added->updated),
                               currentDuration + segmentDuration, added->shouldRecalculate};
}

SpeakerUtilities::MergedSpeakers SpeakerUtilities::mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                                 float speaker1Duration,
                                                                 const std::vector<RawEmbedding>& speaker2Raw,
                                                                 float speaker2Duration, std::int64_t maxCapacity) {
    std::vector<RawEmbedding> merged = speaker1Raw;
    merged.insert(merged.end(), speaker2Raw.begin(), speaker2Raw.end());
    // A negative capacity keeps nothing, as a capacity of zero does.
    const auto capacity = static_cast<std::size_t>(std::max<std::int64_t>(maxCapacity, 0));
    if (merged.size() > capacity) {
        std::stable_sort(merged.begin(), merged.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        merged.erase(merged.begin() + static_cast<std::ptrdiff_t>(capacity), merged.end());
    }
    std::vector<std::vector<float>> embeddings;
    embeddings.reserve(merged.size());
    for (const RawEmbedding& raw : merged) embeddings.push_back(raw.embedding);
    return {std::move(merged), speaker1Duration + speaker2Duration, averageEmbeddings(embeddings)};
}

std::optional<std::vector<float>> SpeakerUtilities::averageEmbeddings(
    const std::vector<std::vector<float>>& embeddings) {
    if (embeddings.empty() || embeddings.front().empty()) return std::nullopt;
    const std::size_t dimension = embeddings.front().size();
    std::vector<float> mean(dimension, 0.0f);
    std::size_t added = 0;
    for (const auto& embedding : embeddings) {
        if (embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) mean[i] += embedding[i];
        ++added;
    }
    for (float& value : mean) value /= static_cast<float>(added);
    return VDSPOperations::l2Normalize(mean);
}

}  // namespace sonavex
