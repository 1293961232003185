// Texts of the web-service failures.
#include "service/RiloAPIError.h"

namespace rilo {

RiloAPIError::RiloAPIError(Kind kind, long status, std::string description)
    : kind_(kind), status_(status), description_(std::move(description)) {}

RiloAPIError RiloAPIError::serverError(long status, std::string message) {
    return RiloAPIError(Kind::serverError, status, std::move(message));
}

RiloAPIError RiloAPIError::invalidResponse() {
    return RiloAPIError(Kind::invalidResponse, 0, "Invalid server response");
}

RiloAPIError RiloAPIError::notAuthenticated() {
    return RiloAPIError(Kind::notAuthenticated, 0, "Not logged in");
}

}  // namespace rilo
