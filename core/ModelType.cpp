// Raw values and JSON form of the model kind.
#include "core/ModelType.h"

#include "core/JsonFields.h"

namespace rilo {

std::string_view rawValue(ModelType type) {
    switch (type) {
        case ModelType::stt: return "stt";
        case ModelType::llm: return "llm";
    }
    return {};
}

void to_json(nlohmann::json& json, ModelType type) {
    json = rawValue(type);
}
void from_json(const nlohmann::json& json, ModelType& type) {
    json_fields::decodeEnumeration(json, type, "ModelType");
}

}  // namespace rilo
