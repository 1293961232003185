// Keeps credentials out of texts that are shown or logged. A server may echo
// the request's Authorization header or the session's tokens in its error
// text, and that text reaches error messages and the logs; every such text
// passes through here first.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view redactedMarker = "<redacted>";

// `text` with every "Bearer <credential>" (any letter case) and every
// occurrence of one of `secrets` replaced by the marker. Secrets shorter than
// eight characters are left alone: no real token is that short, and
// replacing every "ab" in a message would make it unreadable.
[[nodiscard]] std::string redactCredentials(std::string_view text, std::span<const std::string> secrets = {});

}  // namespace platform
