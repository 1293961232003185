// Raw values and JSON form of the polish provider.
#include "core/PolishProvider.h"

#include "core/JsonFields.h"

namespace rilo {

std::string_view rawValue(PolishProvider provider) {
    switch (provider) {
        case PolishProvider::local: return "local";
        case PolishProvider::openai: return "openai";
    }
    return {};
}

void to_json(nlohmann::json& json, PolishProvider provider) {
    json = rawValue(provider);
}
void from_json(const nlohmann::json& json, PolishProvider& provider) {
    json_fields::decodeEnumeration(json, provider, "PolishProvider");
}

}  // namespace rilo
