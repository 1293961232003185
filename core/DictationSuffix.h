// What is appended to every dictated text before it is inserted.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class DictationSuffix { none, space, period, comma, newline };

[[nodiscard]] std::string_view rawValue(DictationSuffix suffix);
[[nodiscard]] std::string_view displayName(DictationSuffix suffix);
// The text appended: "", " ", ". ", ", " or "\n".
[[nodiscard]] std::string_view characters(DictationSuffix suffix);

template <>
struct EnumCases<DictationSuffix> {
    static constexpr std::array all{DictationSuffix::none, DictationSuffix::space, DictationSuffix::period,
                                    DictationSuffix::comma, DictationSuffix::newline};
    static constexpr bool listable = true;
};

void to_json(nlohmann::json& json, DictationSuffix suffix);
void from_json(const nlohmann::json& json, DictationSuffix& suffix);

}  // namespace rilo
