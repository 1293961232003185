// Requests to the web service made outside the client's own machinery: no
// token refresh before them and no resend after a 401. The meeting follow-ups
// and the summary request of a synced note go this way. They always go to the
// service address of the settings, and only while a session exists, since they
// carry a meeting's transcript and participants.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/net/Http.h"
#include "service/RiloAPIClient.h"

namespace rilo {

// A POST of `body` (none: an empty body) to `path` under the client's base
// address, with "Content-Type: application/json", the bearer token when one
// is stored and a 60 s time-out. None while no session exists; throws
// RiloAPIError invalidServiceAddress when the base address is no web address.
[[nodiscard]] std::optional<platform::HttpRequest> directServicePost(RiloAPIClient& client, const std::string& path,
                                                                     std::optional<std::string> body);

// "/api/notes/" + the identifier as one percent-encoded path segment + "/" + `action`.
[[nodiscard]] std::string notePath(std::string_view noteId, std::string_view action);

}  // namespace rilo
