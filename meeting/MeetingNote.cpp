#include "meeting/MeetingNote.h"

#include "core/JsonFields.h"

namespace rilo {

namespace {

std::vector<std::string> texts(const nlohmann::json& value, const char* key) {
    if (!value.is_array()) throw DecodingError::typeMismatch(key, "an array of strings");
    std::vector<std::string> result;
    result.reserve(value.size());
    for (const auto& element : value) result.push_back(json_fields::text(element, key));
    return result;
}

std::vector<TranscriptSegment> segmentList(const nlohmann::json& value) {
    if (!value.is_array()) throw DecodingError::typeMismatch("segments", "an array of segments");
    std::vector<TranscriptSegment> result;
    result.reserve(value.size());
    for (const auto& element : value) result.push_back(element.get<TranscriptSegment>());
    return result;
}

}  // namespace

void to_json(nlohmann::json& json, const MeetingNote& note) {
    json = nlohmann::json{{"id", note.id},
                          {"title", note.title},
                          {"startTime", json_fields::encodeTime(note.startTime)},
                          {"endTime", json_fields::encodeTime(note.endTime)},
                          {"durationSeconds", note.durationSeconds},
                          {"participants", note.participants},
                          {"transcript", note.transcript},
                          {"segments", note.segments}};
    if (note.summary) json["summary"] = *note.summary;
    if (note.actionItems) json["actionItems"] = *note.actionItems;
    if (note.meetingApp) json["meetingApp"] = *note.meetingApp;
}

void from_json(const nlohmann::json& json, MeetingNote& note) {
    using namespace json_fields;
    requireObject(json, "MeetingNote");
    MeetingNote decoded;
    decoded.id = text(required(json, "id"), "id");
    decoded.title = text(required(json, "title"), "title");
    decoded.startTime = time(required(json, "startTime"), "startTime");
    decoded.endTime = time(required(json, "endTime"), "endTime");
    decoded.durationSeconds = real(required(json, "durationSeconds"), "durationSeconds");
    decoded.participants = texts(required(json, "participants"), "participants");
    decoded.transcript = text(required(json, "transcript"), "transcript");
    decoded.segments = segmentList(required(json, "segments"));
    decoded.summary = optionalText(json, "summary");
    if (const auto* items = optional(json, "actionItems")) decoded.actionItems = texts(*items, "actionItems");
    decoded.meetingApp = optionalText(json, "meetingApp");
    note = std::move(decoded);
}

}  // namespace rilo
