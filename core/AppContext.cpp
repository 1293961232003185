// Equality and JSON form of AppContext.
#include "core/AppContext.h"

#include "core/JsonFields.h"
#include "core/RecordEquality.h"

namespace rilo {

const AppContext& AppContext::unknown() {
    static const AppContext value{std::nullopt, std::nullopt, ContextType::general};
    return value;
}

bool AppContext::operator==(const AppContext& other) const {
    return record_equality::sameText(bundleIdentifier, other.bundleIdentifier) &&
           record_equality::sameText(appName, other.appName) && contextType == other.contextType;
}

void to_json(nlohmann::json& json, const AppContext& context) {
    json = nlohmann::json::object();
    if (context.bundleIdentifier) json["bundleIdentifier"] = *context.bundleIdentifier;
    if (context.appName) json["appName"] = *context.appName;
    json["contextType"] = context.contextType;
}

void from_json(const nlohmann::json& json, AppContext& context) {
    using namespace json_fields;
    requireObject(json, "AppContext");
    AppContext decoded;
    decoded.bundleIdentifier = optionalText(json, "bundleIdentifier");
    decoded.appName = optionalText(json, "appName");
    decoded.contextType = enumeration<ContextType>(required(json, "contextType"), "contextType", "ContextType");
    context = std::move(decoded);
}

}  // namespace rilo
