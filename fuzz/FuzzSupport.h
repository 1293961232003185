// What the fuzz targets share: the input as text, and the check that a record
// decoded from outside JSON encodes to JSON it decodes from again unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

namespace fuzzing {

inline std::string_view textOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A decoded record must survive being written and read back: the second
// encoding equals the first. Anything else is a decoder fault.
template <typename Record>
void requireStableEncoding(const Record& decoded) {
    const nlohmann::json first = decoded;
    const nlohmann::json second = first.get<Record>();
    if (first != second) std::abort();
    (void)first.dump();
}

}  // namespace fuzzing
