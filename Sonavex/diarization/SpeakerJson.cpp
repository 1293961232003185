#include "Sonavex/diarization/SpeakerJson.h"

#include "Sonavex/asr/JsonNumbers.h"

namespace sonavex::speaker_json {

namespace {

[[noreturn]] void wrongKind(const nlohmann::json& value, const std::string& expected) {
    throw nlohmann::json::type_error::create(302, "type must be " + expected + ", but is " + value.type_name(), &value);
}

}  // namespace

std::vector<float> floats(const nlohmann::json& json, const char* key) {
    const nlohmann::json& array = json.at(key);
    if (!array.is_array()) wrongKind(array, "array");
    std::vector<float> values;
    values.reserve(array.size());
    for (const nlohmann::json& element : array) {
        if (!element.is_number()) wrongKind(element, "number");
        values.push_back(element.get<float>());
    }
    return values;
}

platform::Uuid uuid(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = json.at(key);
    if (!value.is_string()) wrongKind(value, "string");
    const auto parsed = platform::Uuid::fromString(value.get<std::string>());
    if (!parsed) wrongKind(value, "a UUID string");
    return *parsed;
}

SpeakerTimestamp date(const nlohmann::json& json, const char* key) {
    return timestampFromReferenceSeconds(json_numbers::number<double>(json, key));
}

}  // namespace sonavex::speaker_json
