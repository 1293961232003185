// JSON form of UsageEvent.
#include "core/UsageEvent.h"

#include "core/JsonFields.h"

namespace rilo {

void to_json(nlohmann::json& json, const UsageEvent& event) {
    json = nlohmann::json{{"id", event.id.uuidString()},
                          {"durationSeconds", event.durationSeconds},
                          {"tokenCount", event.tokenCount},
                          {"context", event.context},
                          {"timestamp", json_fields::encodeTime(event.timestamp)},
                          {"synced", event.synced}};
}

void from_json(const nlohmann::json& json, UsageEvent& event) {
    using namespace json_fields;
    requireObject(json, "UsageEvent");
    UsageEvent decoded;
    decoded.id = identifier(required(json, "id"), "id");
    decoded.durationSeconds = real(required(json, "durationSeconds"), "durationSeconds");
    decoded.tokenCount = int64(required(json, "tokenCount"), "tokenCount");
    decoded.context = text(required(json, "context"), "context");
    decoded.timestamp = time(required(json, "timestamp"), "timestamp");
    decoded.synced = flag(required(json, "synced"), "synced");
    event = std::move(decoded);
}

}  // namespace rilo
