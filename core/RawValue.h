// The common shape of the application's string-valued enumerations: each
// enumeration lists its cases once (EnumCases<E>) and names them (rawValue);
// construction from text and the case list follow from that.
#pragma once

#include <optional>
#include <string_view>

namespace rilo {

// Specialised next to each enumeration: `static constexpr std::array all` (in
// declaration order) and `static constexpr bool listable`.
template <typename E>
struct EnumCases;

template <typename E>
concept RawRepresentableEnum = requires {
    EnumCases<E>::all;
    EnumCases<E>::listable;
};

// The case whose raw value is exactly `raw` (case-sensitive, no trimming), or nothing.
template <RawRepresentableEnum E>
[[nodiscard]] std::optional<E> fromRawValue(std::string_view raw) {
    for (E value : EnumCases<E>::all)
        if (rawValue(value) == raw) return value;
    return std::nullopt;
}

// Every case in declaration order, for the enumerations meant to be listed.
template <RawRepresentableEnum E>
requires(EnumCases<E>::listable) [[nodiscard]] constexpr const auto& allCases() {
    return EnumCases<E>::all;
}

}  // namespace rilo
