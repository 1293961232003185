// A description of a downloadable model.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "core/ModelType.h"

namespace rilo {

struct ModelInfo {
    std::string id;
    std::string name;
    std::string filename;
    std::int64_t sizeBytes = 0;
    ModelType type = ModelType::stt;
};

void to_json(nlohmann::json& json, const ModelInfo& model);
void from_json(const nlohmann::json& json, ModelInfo& model);

}  // namespace rilo
