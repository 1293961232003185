// The polishing back end named in the settings record.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class PolishProvider { local, openai };

[[nodiscard]] std::string_view rawValue(PolishProvider provider);

template <>
struct EnumCases<PolishProvider> {
    static constexpr std::array all{PolishProvider::local, PolishProvider::openai};
    static constexpr bool listable = true;
};

void to_json(nlohmann::json& json, PolishProvider provider);
void from_json(const nlohmann::json& json, PolishProvider& provider);

}  // namespace rilo
