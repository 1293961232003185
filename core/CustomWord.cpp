// Equality and JSON form of CustomWord.
#include "core/CustomWord.h"

#include "core/JsonFields.h"
#include "core/RecordEquality.h"

namespace rilo {

bool CustomWord::operator==(const CustomWord& other) const {
    using record_equality::sameText;
    return id == other.id && sameText(text, other.text) && sameText(phonetic, other.phonetic) &&
           sameText(context, other.context) && frequency == other.frequency && createdAt == other.createdAt &&
           updatedAt == other.updatedAt && deleted == other.deleted;
}

void to_json(nlohmann::json& json, const CustomWord& word) {
    json = nlohmann::json::object();
    json["id"] = word.id.uuidString();
    json["text"] = word.text;
    if (word.phonetic) json["phonetic"] = *word.phonetic;
    if (word.context) json["context"] = *word.context;
    json["frequency"] = word.frequency;
    json["createdAt"] = json_fields::encodeTime(word.createdAt);
    json["updatedAt"] = json_fields::encodeTime(word.updatedAt);
    json["deleted"] = word.deleted;
}

void from_json(const nlohmann::json& json, CustomWord& word) {
    using namespace json_fields;
    requireObject(json, "CustomWord");
    CustomWord decoded;
    decoded.id = identifier(required(json, "id"), "id");
    decoded.text = text(required(json, "text"), "text");
    decoded.phonetic = optionalText(json, "phonetic");
    decoded.context = optionalText(json, "context");
    decoded.frequency = int64(required(json, "frequency"), "frequency");
    decoded.createdAt = time(required(json, "createdAt"), "createdAt");
    decoded.updatedAt = time(required(json, "updatedAt"), "updatedAt");
    decoded.deleted = flag(required(json, "deleted"), "deleted");
    word = std::move(decoded);
}

}  // namespace rilo
