// How the dictation hot key is used: held down (push to talk) or pressed once
// to start and once to stop.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class DictationMode { pushToTalk, toggle };

[[nodiscard]] std::string_view rawValue(DictationMode mode);

template <>
struct EnumCases<DictationMode> {
    static constexpr std::array all{DictationMode::pushToTalk, DictationMode::toggle};
    static constexpr bool listable = true;
};

void to_json(nlohmann::json& json, DictationMode mode);
void from_json(const nlohmann::json& json, DictationMode& mode);

}  // namespace rilo
