#include "Sonavex/diarization/chunked/RawEmbedding.h"

#include "Sonavex/diarization/chunked/SpeakerJson.h"
#include "Sonavex/shared/VDSPOperations.h"

namespace sonavex {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double referenceDateSince1970 = 978307200.0;

}  // namespace

double secondsSinceReferenceDate(SpeakerTimestamp timestamp) {
    return std::chrono::duration<double>(timestamp.time_since_epoch()).count() - referenceDateSince1970;
}

SpeakerTimestamp timestampFromReferenceSeconds(double seconds) {
    const std::chrono::duration<double> since1970(seconds + referenceDateSince1970);
    return SpeakerTimestamp(std::chrono::round<SpeakerTimestamp::duration>(since1970));
}

RawEmbedding::RawEmbedding(platform::Uuid segmentId, std::span<const float> embedding, SpeakerTimestamp timestamp)
    : segmentId(segmentId), embedding(VDSPOperations::l2Normalize(embedding)), timestamp(timestamp) {}

nlohmann::ordered_json RawEmbedding::toJson() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["segmentId"] = segmentId.uuidString();
    json["embedding"] = embedding;
    json["timestamp"] = secondsSinceReferenceDate(timestamp);
    return json;
}

RawEmbedding RawEmbedding::fromJson(const nlohmann::json& json) {
    RawEmbedding raw;
    raw.segmentId = speaker_json::uuid(json, "segmentId");
    raw.embedding = speaker_json::floats(json, "embedding");
    raw.timestamp = speaker_json::date(json, "timestamp");
    return raw;
}

}  // namespace sonavex
