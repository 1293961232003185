// JSON form of ModelInfo.
#include "core/ModelInfo.h"

#include "core/JsonFields.h"

namespace rilo {

void to_json(nlohmann::json& json, const ModelInfo& model) {
    json = nlohmann::json{{"id", model.id},
                          {"name", model.name},
                          {"filename", model.filename},
                          {"sizeBytes", model.sizeBytes},
                          {"type", model.type}};
}

void from_json(const nlohmann::json& json, ModelInfo& model) {
    using namespace json_fields;
    requireObject(json, "ModelInfo");
    ModelInfo decoded;
    decoded.id = text(required(json, "id"), "id");
    decoded.name = text(required(json, "name"), "name");
    decoded.filename = text(required(json, "filename"), "filename");
    decoded.sizeBytes = int64(required(json, "sizeBytes"), "sizeBytes");
    decoded.type = enumeration<ModelType>(required(json, "type"), "type", "ModelType");
    model = std::move(decoded);
}

}  // namespace rilo
