// Reading of the numbers in the recogniser's JSON records: the JSON library
// would turn a Boolean into a number and cut a fraction off an integer, so a
// record with such a value is refused here with the library's type error.
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

namespace sonavex::json_numbers {

// The number at `key`; throws nlohmann::json::exception when missing or not a number.
template <class T>
[[nodiscard]] T number(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = json.at(key);
    if (!value.is_number()) {
        throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(),
                                                 &value);
    }
    return value.get<T>();
}

// The whole number at `key`; a number with a fraction is refused as well.
[[nodiscard]] inline std::int64_t integer(const nlohmann::json& json, const char* key) {
    const nlohmann::json& value = json.at(key);
    const bool whole = value.is_number_integer() || (value.is_number_float() && std::isfinite(value.get<double>()) &&
                                                     std::trunc(value.get<double>()) == value.get<double>());
    if (!whole) {
        throw nlohmann::json::type_error::create(302, std::string("type must be an integer, but is ") + value.dump(),
                                                 &value);
    }
    return value.get<std::int64_t>();
}

}  // namespace sonavex::json_numbers
