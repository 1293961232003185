// Strict readers and writers for the fields of the application's JSON records.
// nlohmann's own conversions are lenient (a boolean reads as a number, 3.7 as
// 3); these accept exactly the JSON kind of each field and name the failing key.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/DecodingError.h"
#include "core/RawValue.h"
#include "platform/foundation/Uuid.h"

namespace rilo::json_fields {

using Json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

// Throws typeMismatch unless `value` is an object.
void requireObject(const Json& value, std::string_view recordName);

// The value under `key`: keyNotFound when missing, valueNotFound when null.
[[nodiscard]] const Json& required(const Json& object, const char* key);
// The value under `key`, or nullptr when the key is missing or null.
[[nodiscard]] const Json* optional(const Json& object, const char* key);

// Conversions of one value; `key` only names the value in errors.
[[nodiscard]] std::string text(const Json& value, const char* key);
[[nodiscard]] bool flag(const Json& value, const char* key);
[[nodiscard]] double real(const Json& value, const char* key);
[[nodiscard]] std::int64_t int64(const Json& value, const char* key);
[[nodiscard]] std::uint64_t uint64(const Json& value, const char* key);
[[nodiscard]] std::uint16_t uint16(const Json& value, const char* key);
[[nodiscard]] platform::Uuid identifier(const Json& value, const char* key);
[[nodiscard]] TimePoint time(const Json& value, const char* key);

[[nodiscard]] Json encodeTime(TimePoint time);

template <RawRepresentableEnum E>
[[nodiscard]] E enumeration(const Json& value, const char* key, std::string_view typeName) {
    if (!value.is_string()) throw DecodingError::typeMismatch(key, "a string");
    const auto& raw = value.get_ref<const std::string&>();
    if (auto parsed = fromRawValue<E>(raw)) return *parsed;
    throw DecodingError::dataCorrupted(
        key, "cannot initialize " + std::string(typeName) + " from invalid string value \"" + raw + "\"");
}

// Reads a whole enumeration value (used by the enumerations' from_json).
template <RawRepresentableEnum E>
void decodeEnumeration(const Json& value, E& result, std::string_view typeName) {
    result = enumeration<E>(value, "", typeName);
}

// The optional text under `key`: absent when missing or null.
[[nodiscard]] std::optional<std::string> optionalText(const Json& object, const char* key);

}  // namespace rilo::json_fields
