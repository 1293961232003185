// Readers of the LS-EEND documents' fields with the strictness of a typed
// decoder: a missing required key or a value of another JSON type fails with
// the JSON library's own exception, and an integer field takes only whole
// numbers that fit 64 bits (the library alone would truncate 2.5 to 2 and
// wrap numbers above the signed range).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sonavex::lseendjson {

inline std::int64_t integerValue(const nlohmann::json& value, const std::string& key) {
    using Limits = std::numeric_limits<std::int64_t>;
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(Limits::max())) return static_cast<std::int64_t>(number);
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::trunc(number) && number >= -9223372036854775808.0 &&
            number < 9223372036854775808.0)
            return static_cast<std::int64_t>(number);
    } else {
        throw nlohmann::json::type_error::create(302, "\"" + key + "\" must be a number, is " + value.type_name(),
                                                 &value);
    }
    throw nlohmann::json::out_of_range::create(406, "\"" + key + "\" is not a 64-bit integer", &value);
}

inline std::int64_t requiredInteger(const nlohmann::json& object, const std::string& key) {
    return integerValue(object.at(key), key);
}

inline std::optional<std::int64_t> optionalInteger(const nlohmann::json& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return integerValue(*found, key);
}

inline double requiredDouble(const nlohmann::json& object, const std::string& key) {
    return object.at(key).get<double>();
}

inline bool requiredBool(const nlohmann::json& object, const std::string& key) {
    return object.at(key).get<bool>();
}

inline std::optional<std::string> optionalString(const nlohmann::json& object, const std::string& key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    return found->get<std::string>();
}

inline std::vector<std::int64_t> requiredIntegers(const nlohmann::json& object, const std::string& key) {
    const nlohmann::json& list = object.at(key);
    if (!list.is_array())
        throw nlohmann::json::type_error::create(302, "\"" + key + "\" must be an array, is " + list.type_name(),
                                                 &list);
    std::vector<std::int64_t> values;
    values.reserve(list.size());
    for (const auto& entry : list) values.push_back(integerValue(entry, key));
    return values;
}

}  // namespace sonavex::lseendjson
