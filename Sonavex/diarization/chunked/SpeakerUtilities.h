// Stateless helpers around speaker assignment: the cosine distance every
// embedding comparison of the speaker database uses, embedding quality
// checks, the assign-and-update decision, validated speaker creation, and
// copy-in copy-out forms of a speaker's history rules over plain lists.
// Failures are results (infinity, false, nothing), each with a log message
// under "SpeakerUtilities".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Sonavex/diarization/chunked/RawEmbedding.h"
#include "Sonavex/diarization/chunked/Speaker.h"

namespace sonavex {

struct SpeakerUtilities {
    struct AssignmentConfig {
        float maxDistanceForAssignment;
        float maxDistanceForUpdate;
        float minSpeakerDuration;
        float minSegmentDuration;

        static const AssignmentConfig macOS;
        static const AssignmentConfig iOS;
        static const AssignmentConfig current;

        bool operator==(const AssignmentConfig&) const = default;
    };

    struct AssignmentDecision {
        bool shouldAssign;
        bool shouldUpdate;
        float confidence;
        std::string reason;

        bool operator==(const AssignmentDecision&) const = default;
    };

    struct SpeakerCreationParams {
        // A missing name becomes "Speaker " followed by the id.
        SpeakerCreationParams(std::string id, std::optional<std::string> name, float duration,
                              std::vector<float> embedding, SpeakerTimestamp createdAt, SpeakerTimestamp updatedAt);

        std::string id;
        std::string name;
        float duration;
        std::vector<float> embedding;
        SpeakerTimestamp createdAt;
        SpeakerTimestamp updatedAt;
    };

    struct SpeakerCreationFailure {
        std::string reason;
    };
    // Either the parameters of a speaker that may be created or why not.
    using SpeakerCreationResult = std::variant<SpeakerCreationParams, SpeakerCreationFailure>;

    struct SpeakerUpdateResult {
        std::optional<std::vector<float>> updatedMainEmbedding;
        std::vector<RawEmbedding> updatedRawEmbeddings;
        float updatedDuration;
        bool shouldRecalculate;
    };

    struct ClosestSpeaker {
        std::shared_ptr<Speaker> speaker;
        float distance;
    };

    struct RawEmbeddingsAdded {
        std::vector<RawEmbedding> updated;
        bool shouldRecalculate;
    };

    struct RawEmbeddingRemoved {
        std::vector<RawEmbedding> updated;
        std::optional<RawEmbedding> removed;
        bool shouldRecalculate;
    };

    struct MergedSpeakers {
        std::vector<RawEmbedding> mergedRaw;
        float mergedDuration;
        std::optional<std::vector<float>> newMainEmbedding;
    };

    // 1 - cosine similarity, in [0, 2]; infinity when the two cannot be
    // compared (lengths differ, empty, zero magnitude).
    [[nodiscard]] static float cosineDistance(std::span<const float> a, std::span<const float> b);
    [[nodiscard]] static bool validateEmbedding(std::span<const float> embedding, float minMagnitude);
    [[nodiscard]] static AssignmentDecision shouldAssignSpeaker(float distance, float duration,
                                                                const AssignmentConfig& config);
    // Ties keep the earlier candidate; no comparable candidate gives no speaker and infinity.
    [[nodiscard]] static ClosestSpeaker findClosestSpeaker(std::span<const float> embedding,
                                                           const std::vector<std::shared_ptr<Speaker>>& candidates);
    [[nodiscard]] static SpeakerCreationResult validateSpeakerCreation(const std::string& id,
                                                                       const std::optional<std::string>& name,
                                                                       float duration, std::span<const float> embedding,
                                                                       const AssignmentConfig& config);
    // A new record, not entered into any database.
    [[nodiscard]] static std::shared_ptr<Speaker> createSpeaker(const std::string& id,
                                                                const std::optional<std::string>& name, float duration,
                                                                std::span<const float> embedding,
                                                                const AssignmentConfig& config);
    [[nodiscard]] static std::optional<std::vector<float>> updateEmbedding(std::span<const float> current,
                                                                           std::span<const float> newEmbedding,
                                                                           float alpha);
    [[nodiscard]] static std::optional<RawEmbeddingsAdded> addRawEmbedding(const std::vector<RawEmbedding>& to,
                                                                           const platform::Uuid& segmentId,
                                                                           std::span<const float> embedding,
                                                                           SpeakerTimestamp timestamp,
                                                                           std::int64_t maxCapacity);
    [[nodiscard]] static RawEmbeddingRemoved removeRawEmbedding(const std::vector<RawEmbedding>& from,
                                                                const platform::Uuid& segmentId);
    [[nodiscard]] static std::optional<SpeakerUpdateResult> updateSpeakerWithSegment(
        std::span<const float> currentMainEmbedding, const std::vector<RawEmbedding>& currentRawEmbeddings,
        float currentDuration, float segmentDuration, std::span<const float> segmentEmbedding,
        const platform::Uuid& segmentId, float alpha, float minSegmentDuration);
    [[nodiscard]] static MergedSpeakers mergeSpeakers(const std::vector<RawEmbedding>& speaker1Raw,
                                                      float speaker1Duration,
                                                      const std::vector<RawEmbedding>& speaker2Raw,
                                                      float speaker2Duration, std::int64_t maxCapacity);
    [[nodiscard]] static std::optional<std::vector<float>> averageEmbeddings(
        const std::vector<std::vector<float>>& embeddings);
};

}  // namespace sonavex
