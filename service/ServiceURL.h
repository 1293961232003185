// The few facts about addresses that the web client and sign-in need: the
// host of an address, whether a verification page sent by the service may be
// opened in the browser, and query values that cannot break out of their slot.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rilo {

struct URLParts {
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased, without brackets or port
};

// Scheme and host of an absolute address ("scheme://[user@]host[:port]/..."),
// or nullopt when it has none or holds spaces or control characters.
[[nodiscard]] std::optional<URLParts> parseURL(std::string_view url);

// True when `url` is https on the same host as `serviceBaseURL`: only then is
// a page address sent by the service opened in the browser.
[[nodiscard]] bool isTrustedVerificationURL(std::string_view url, std::string_view serviceBaseURL);

// Percent-encodes everything but unreserved characters, so that a code or
// identifier stays one value inside a query.
[[nodiscard]] std::string percentEncodeQueryValue(std::string_view value);

}  // namespace rilo
