// Whether a verification page sent by the service may be opened in the
// browser. Addresses are read by the network layer's URL parser
// (platform::parseURL).
#pragma once

#include <string_view>

namespace rilo {

// True when `url` is https on the same host as `serviceBaseURL`: only then is
// a page address sent by the service opened in the browser.
[[nodiscard]] bool isTrustedVerificationURL(std::string_view url, std::string_view serviceBaseURL);

}  // namespace rilo
