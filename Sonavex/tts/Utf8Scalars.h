// Stepping through well-formed UTF-8 one scalar at a time, for the text front
// end's hand-written scans.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/Unicode.h"

namespace sonavex::utf8 {

[[nodiscard]] inline std::size_t scalarLength(std::string_view s, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(s[at]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return std::min(length, s.size() - at);
}

[[nodiscard]] inline std::size_t previousScalarStart(std::string_view s, std::size_t at) noexcept {
    std::size_t i = at - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

[[nodiscard]] inline char32_t scalarAt(std::string_view s, std::size_t at) noexcept {
    return platform::text::firstScalar(s.substr(at, scalarLength(s, at)));
}

[[nodiscard]] inline std::size_t scalarCount(std::string_view s) noexcept {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Each scalar as a string of its own, in order.
[[nodiscard]] inline std::vector<std::string> scalarStrings(std::string_view s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size(); i += scalarLength(s, i)) out.emplace_back(s.substr(i, scalarLength(s, i)));
    return out;
}

// `s` without the scalars that `drop` accepts at either end.
template <typename Predicate>
[[nodiscard]] std::string_view trimmed(std::string_view s, Predicate&& drop) {
    while (!s.empty() && drop(scalarAt(s, 0))) s.remove_prefix(scalarLength(s, 0));
    while (!s.empty()) {
        const std::size_t start = previousScalarStart(s, s.size());
        if (!drop(scalarAt(s, start))) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

}  // namespace sonavex::utf8
