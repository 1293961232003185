// Whether a verification page sent by the service may be opened in the
// browser, and whether an address can be the service's base address at all.
// Addresses are read by the network layer's URL parser (platform::parseURL).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rilo {

// Why `baseURL` cannot be the web service's base address, or nothing when it
// can: it must be an http or https address with a host. (Whether plain http
// may go to that host is the network layer's call, made on every request.)
[[nodiscard]] std::optional<std::string> serviceBaseURLProblem(std::string_view baseURL);

// True when `url` is https on the same host as `serviceBaseURL`: only then is
// a page address sent by the service opened in the browser.
[[nodiscard]] bool isTrustedVerificationURL(std::string_view url, std::string_view serviceBaseURL);

}  // namespace rilo
