// The kind of application that receives dictated text. It steers polishing and
// is stored, as its raw value, with every history entry and usage event.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class ContextType { email, code, chat, notes, general };

[[nodiscard]] std::string_view rawValue(ContextType type);

template <>
struct EnumCases<ContextType> {
    static constexpr std::array all{ContextType::email, ContextType::code, ContextType::chat, ContextType::notes,
                                    ContextType::general};
    static constexpr bool listable = true;
};

// Classifies an application by plain substrings of its lower-cased identifier
// (mail clients, editors and terminals, messengers, note takers, in that order
// of precedence); an absent identifier or no hit gives `general`.
[[nodiscard]] ContextType contextTypeFrom(std::optional<std::string_view> bundleIdentifier);

void to_json(nlohmann::json& json, ContextType type);
void from_json(const nlohmann::json& json, ContextType& type);

}  // namespace rilo
