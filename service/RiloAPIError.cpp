// Texts of the web-service failures.
#include "service/RiloAPIError.h"

#include "platform/foundation/Redaction.h"

namespace rilo {

RiloAPIError::RiloAPIError(Kind kind, long status, std::string description)
    : kind_(kind), status_(status), description_(std::move(description)) {}

RiloAPIError RiloAPIError::serverError(long status, std::string_view message, std::span<const std::string> secrets) {
    return RiloAPIError(Kind::serverError, status, platform::redactCredentials(message, secrets));
}

RiloAPIError RiloAPIError::invalidResponse() {
    return RiloAPIError(Kind::invalidResponse, 0, "Invalid server response");
}

RiloAPIError RiloAPIError::notAuthenticated() {
    return RiloAPIError(Kind::notAuthenticated, 0, "Not logged in");
}

RiloAPIError RiloAPIError::invalidRequestText() {
    return RiloAPIError(Kind::invalidRequestText, 0, "The request holds text that is not valid UTF-8");
}

RiloAPIError RiloAPIError::invalidServiceAddress() {
    return RiloAPIError(Kind::invalidServiceAddress, 0,
                        "The service address in Wrenly's settings is not a valid web address.");
}

}  // namespace rilo
