// The few facts about addresses that the sign-in needs: the host of an
// address, and whether a verification page sent by the service may be opened
// in the browser.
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

}  // namespace rilo
