// How the client's endpoints judge an answer: the body must be a JSON object,
// and a failure carries the service's own "error" text or the endpoint's
// fixed text. Internal to the client.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "service/RiloAPIError.h"
#include "service/RiloAPIRecords.h"

namespace rilo::answers {

// The body as a JSON value, or a discarded value when it is not JSON.
inline nlohmann::json parse(const std::string& body) {
    return nlohmann::json::parse(body, nullptr, false);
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

// serverError with the answer's "error" string, else `fixedText`.
[[noreturn]] inline void fail(long status, const nlohmann::json& object, const char* fixedText) {
    throw RiloAPIError::serverError(status, stringMember(object, "error").value_or(fixedText));
}

}  // namespace rilo::answers
