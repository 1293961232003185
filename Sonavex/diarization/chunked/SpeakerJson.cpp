#include "Sonavex/diarization/chunked/SpeakerJson.h"

#include <cmath>
#include <limits>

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
    const double seconds = json_numbers::number<double>(json, key);
    // The clock counts nanoseconds in 64 bits, about 292 years either side of
    // 1970; a date beyond that cannot be held and is refused, not wrapped.
    if (!(std::abs(seconds) < 9.0e9)) {
        throw nlohmann::json::out_of_range::create(406, std::string("date out of range at ") + key, &json.at(key));
    }
    return timestampFromReferenceSeconds(seconds);
}

std::int64_t integer(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = json.at(key);
    const bool fits =
        value.is_number_integer()
            ? !(value.is_number_unsigned() && value.get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
            : value.is_number_float() && std::abs(value.get<double>()) < 9.2e18;
    if (value.is_number() && !fits) {
        throw nlohmann::json::out_of_range::create(406, std::string("integer out of range at ") + key, &value);
    }
    return json_numbers::integer(json, key);
}

}  // namespace sonavex::speaker_json
