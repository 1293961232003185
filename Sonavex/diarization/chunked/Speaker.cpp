#include "Sonavex/diarization/chunked/Speaker.h"

#include <algorithm>
#include <limits>

#include "Sonavex/asr/JsonNumbers.h"
#include "Sonavex/diarization/chunked/SendableSpeaker.h"
#include "Sonavex/diarization/chunked/SpeakerJson.h"
#include "Sonavex/shared/VDSPOperations.h"

namespace sonavex {

namespace {

// Near-silent or NaN embeddings carry no voice; updates ignore them.
bool hasEnergy(std::span<const float> embedding) {
    float sumOfSquares = 0;
    for (const float value : embedding) sumOfSquares += value * value;
    return sumOfSquares > 0.01f;
}

SpeakerTimestamp now() {
    return std::chrono::system_clock::now();
}

// Counts read from stored records can be anything; adding them must not overflow.
std::int64_t saturatingSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

Speaker::Speaker(std::optional<std::string> id, std::optional<std::string> name,
                 std::span<const float> currentEmbedding, float duration, std::optional<SpeakerTimestamp> createdAt,
                 std::optional<SpeakerTimestamp> updatedAt, bool isPermanent)
    : currentEmbedding(VDSPOperations::l2Normalize(currentEmbedding)),
      duration(duration),
      isPermanent(isPermanent),
      id_(id ? std::move(*id) : platform::Uuid().uuidString()) {
    const SpeakerTimestamp constructedAt = now();
    this->name = name ? std::move(*name) : id_;
    this->createdAt = createdAt.value_or(constructedAt);
    this->updatedAt = updatedAt.value_or(constructedAt);
}

Speaker::Speaker(const nlohmann::json& json) : id_(json.at("id").get<std::string>()) {
    name = json.at("name").get<std::string>();
    currentEmbedding = speaker_json::floats(json, "currentEmbedding");
    duration = json_numbers::number<float>(json, "duration");
    createdAt = speaker_json::date(json, "createdAt");
    updatedAt = speaker_json::date(json, "updatedAt");
    updateCount = speaker_json::integer(json, "updateCount");
    const nlohmann::json& history = json.at("rawEmbeddings");
    if (!history.is_array()) {
        throw nlohmann::json::type_error::create(302, std::string("type must be array, but is ") + history.type_name(),
                                                 &history);
    }
    for (const nlohmann::json& entry : history) rawEmbeddings.push_back(RawEmbedding::fromJson(entry));
    isPermanent = json.at("isPermanent").get<bool>();
}

void Speaker::updateMainEmbedding(float segmentDuration, std::span<const float> embedding,
                                  const platform::Uuid& segmentId, float alpha) {
    if (!hasEnergy(embedding)) return;
    const std::vector<float> normalized = VDSPOperations::l2Normalize(embedding);
    addRawEmbedding(RawEmbedding(segmentId, normalized, now()));
    if (currentEmbedding.size() == normalized.size()) {
        for (std::size_t i = 0; i < normalized.size(); ++i) {
            currentEmbedding[i] = alpha * currentEmbedding[i] + (1 - alpha) * normalized[i];
        }
        currentEmbedding = VDSPOperations::l2Normalize(currentEmbedding);
    }
    duration += segmentDuration;
    updatedAt = now();
    updateCount = saturatingSum(updateCount, 1);
}

void Speaker::addRawEmbedding(const RawEmbedding& raw) {
    if (!hasEnergy(raw.embedding)) return;
    if (rawEmbeddings.size() >= maxRawEmbeddings) rawEmbeddings.erase(rawEmbeddings.begin());
    rawEmbeddings.push_back(raw);
    recalculateMainEmbedding();
}

std::optional<RawEmbedding> Speaker::removeRawEmbedding(const platform::Uuid& segmentId) {
    const auto found = std::find_if(rawEmbeddings.begin(), rawEmbeddings.end(),
                                    [&](const RawEmbedding& raw) { return raw.segmentId == segmentId; });
    if (found == rawEmbeddings.end()) return std::nullopt;
    RawEmbedding removed = *found;
    rawEmbeddings.erase(found);
    recalculateMainEmbedding();
    return removed;
}

void Speaker::recalculateMainEmbedding() {
    if (rawEmbeddings.empty()) return;
    const std::size_t dimension = rawEmbeddings.front().embedding.size();
    if (dimension == 0) return;
    std::vector<float> mean(dimension, 0.0f);
    std::size_t added = 0;
    for (const RawEmbedding& raw : rawEmbeddings) {
        if (raw.embedding.size() != dimension) continue;
        for (std::size_t i = 0; i < dimension; ++i) mean[i] += raw.embedding[i];
        ++added;
    }
    for (float& value : mean) value /= static_cast<float>(added);
    currentEmbedding = VDSPOperations::l2Normalize(mean);
    updatedAt = now();
}

void Speaker::mergeWith(const Speaker& other, const std::optional<std::string>& keepName) {
    std::vector<RawEmbedding> combined = rawEmbeddings;
    combined.insert(combined.end(), other.rawEmbeddings.begin(), other.rawEmbeddings.end());
    if (combined.size() > maxRawEmbeddings) {
        std::stable_sort(combined.begin(), combined.end(),
                         [](const RawEmbedding& a, const RawEmbedding& b) { return a.timestamp > b.timestamp; });
        combined.erase(combined.begin() + maxRawEmbeddings, combined.end());
    }
    rawEmbeddings = std::move(combined);
    duration += other.duration;
    if (keepName) name = *keepName;
    recalculateMainEmbedding();
    updatedAt = now();
    updateCount = saturatingSum(updateCount, other.updateCount);
}

SendableSpeaker Speaker::toSendable() const {
    return SendableSpeaker(*this);
}

nlohmann::ordered_json Speaker::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["id"] = id_;
    json["name"] = name;
    json["currentEmbedding"] = currentEmbedding;
    json["duration"] = duration;
    json["createdAt"] = secondsSinceReferenceDate(createdAt);
    json["updatedAt"] = secondsSinceReferenceDate(updatedAt);
    json["updateCount"] = updateCount;
    nlohmann::ordered_json history = nlohmann::ordered_json::array();
    for (const RawEmbedding& raw : rawEmbeddings) history.push_back(raw.toJson());
    json["rawEmbeddings"] = std::move(history);
    json["isPermanent"] = isPermanent;
    return json;
}

}  // namespace sonavex
