// How the client's endpoints judge an answer: the body must be a JSON object,
// and a failure carries the service's own "error" text or the endpoint's
// fixed text. Internal to the client.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/foundation/BoundedJson.h"
#include "service/RiloAPIError.h"
#include "service/RiloAPIRecords.h"

namespace rilo::answers {

// The body as a JSON value, or a discarded value when it is not JSON or nests
// too deeply to be handled safely.
inline nlohmann::json parse(const std::string& body) {
    return platform::parseJsonOrDiscarded(body);
}

// The body as a JSON object, or nullopt.
inline std::optional<nlohmann::json> object(const std::string& body) {
    auto json = parse(body);
    if (!json.is_object()) return std::nullopt;
    return json;
}

// The body as a JSON object; throws invalidResponse when it is not one.
inline nlohmann::json requireObject(const std::string& body) {
    auto json = object(body);
    if (!json) throw RiloAPIError::invalidResponse();
    return std::move(*json);
}

// The object under `key`, or an empty object; a reference into `object`, so
// that nothing of an answer's tree is copied.
inline const nlohmann::json& objectMember(const nlohmann::json& object, const char* key) {
    static const nlohmann::json empty = nlohmann::json::object();
    const auto found = object.find(key);
    return found != object.end() && found->is_object() ? *found : empty;
}

// serverError with the answer's "error" string, else `fixedText`; `secrets`
// are the session's tokens, which a server may echo in its text.
[[noreturn]] inline void fail(long status, const nlohmann::json& object, const char* fixedText,
                              std::span<const std::string> secrets) {
    throw RiloAPIError::serverError(status, stringMember(object, "error").value_or(fixedText), secrets);
}

}  // namespace rilo::answers
