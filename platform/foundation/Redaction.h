// Keeps credentials out of texts that are shown or logged. A server may echo
// the request's Authorization header or the session's tokens in its error
// text, an address may carry a password, and such texts reach error messages
// and the logs; every such text passes through here first.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

inline constexpr std::string_view redactedMarker = "<redacted>";

inline constexpr std::string_view passwordMask = "***";

// `text` with every "Bearer <credential>" (any letter case) and every
// occurrence of one of `secrets` replaced by the marker, and the password of
// every "scheme://user:password@host" in it masked as redactAddressPassword
// does. Secrets shorter than eight characters are left alone: no real token
// is that short, and replacing every "ab" in a message would make it
// unreadable.
[[nodiscard]] std::string redactCredentials(std::string_view text, std::span<const std::string> secrets = {});

// Where the user information of an address lies: from after "//" (from the
// start when no "//" comes before the first "@") up to the last "@" before
// the next "/", "?" or "#"; `end` is that "@". Nothing when there is none.
struct UserInformation {
    std::size_t begin;
    std::size_t end;
};
[[nodiscard]] std::optional<UserInformation> addressUserInformation(std::string_view address);

// `address` (one address, as a user wrote it, valid or not) with its password
// replaced by passwordMask and the rest as written, so that a mistyped address
// can still be recognised: "htps://ann:***@host". Its user information runs
// up to its last "@", so that a password with "/", "?" or "#" in it is masked
// whole. Where the address cannot be read so (no user name before the
// password, an "@" inside the user information, no "scheme://" before it),
// the whole user information is masked: "https://***@host", "***@host".
[[nodiscard]] std::string redactAddressPassword(std::string_view address);

}  // namespace platform
