// The batch speech engine chosen in the settings: the platform recogniser or
// the on-device transducer. The settings page lists them by display name.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class STTEngineType { appleSpeech, parakeet };

[[nodiscard]] std::string_view rawValue(STTEngineType engine);
[[nodiscard]] std::string_view displayName(STTEngineType engine);
[[nodiscard]] std::string_view description(STTEngineType engine);

template <>
struct EnumCases<STTEngineType> {
    static constexpr std::array all{STTEngineType::appleSpeech, STTEngineType::parakeet};
    static constexpr bool listable = true;
};

void to_json(nlohmann::json& json, STTEngineType engine);
void from_json(const nlohmann::json& json, STTEngineType& engine);

}  // namespace rilo
