// The kind of a downloadable model: speech-to-text or language model.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class ModelType { stt, llm };

[[nodiscard]] std::string_view rawValue(ModelType type);

template <>
struct EnumCases<ModelType> {
    static constexpr std::array all{ModelType::stt, ModelType::llm};
    static constexpr bool listable = false;
};

void to_json(nlohmann::json& json, ModelType type);
void from_json(const nlohmann::json& json, ModelType& type);

}  // namespace rilo
