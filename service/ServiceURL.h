// Whether a verification page sent by the service may be opened in the
// browser, and whether an address can be the service's base address at all.
// Addresses are read by the network layer's URL parser (platform::parseURL).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rilo {

// Why `baseURL` cannot be the web service's base address, or nothing when it
// can: it must be an https address with a host, or an http one to this
// machine, as the network layer sends to no other (isPlainHttpToAnotherMachine).
[[nodiscard]] std::optional<std::string> serviceBaseURLProblem(std::string_view baseURL);

// True when `url` is https on the same host as `serviceBaseURL`: only then is
// a page address sent by the service opened in the browser.
[[nodiscard]] bool isTrustedVerificationURL(std::string_view url, std::string_view serviceBaseURL);

}  // namespace rilo
