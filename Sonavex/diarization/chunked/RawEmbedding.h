// One diarized segment's embedding in a speaker's history, and the clock and
// JSON date form shared by the speaker records: dates are written as seconds
// since 2001-01-01 00:00:00 UTC.
#pragma once

#include <chrono>
#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "platform/foundation/Uuid.h"

namespace sonavex {

using SpeakerTimestamp = std::chrono::system_clock::time_point;

[[nodiscard]] double secondsSinceReferenceDate(SpeakerTimestamp timestamp);
[[nodiscard]] SpeakerTimestamp timestampFromReferenceSeconds(double seconds);

struct RawEmbedding {
    // Normalises the embedding.
    RawEmbedding(platform::Uuid segmentId, std::span<const float> embedding, SpeakerTimestamp timestamp);

    platform::Uuid segmentId;
    std::vector<float> embedding;
    SpeakerTimestamp timestamp;

    [[nodiscard]] nlohmann::ordered_json toJson() const;
    // Every member required; the embedding is taken as stored. Throws nlohmann::json::exception.
    [[nodiscard]] static RawEmbedding fromJson(const nlohmann::json& json);

private:
    RawEmbedding() = default;
};

}  // namespace sonavex
