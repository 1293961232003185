// The verification-page check of the sign-in and the base-address check.
#include "service/ServiceURL.h"

#include "platform/net/Http.h"

namespace rilo {

std::optional<std::string> serviceBaseURLProblem(std::string_view baseURL) {
    const auto parts = platform::parseURL(baseURL);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) return "it is not an http or https address";
    // The network layer would refuse every request to it, which would look
    // like a connection that fails.
    if (platform::isPlainHttpToAnotherMachine(baseURL))
        return "plain http is used only for this machine's own addresses (such as 127.0.0.1): use https";
    return std::nullopt;
}

bool isTrustedVerificationURL(std::string_view url, std::string_view serviceBaseURL) {
    const auto page = platform::parseURL(url);
    const auto service = platform::parseURL(serviceBaseURL);
    return page && service && page->scheme == "https" && page->host == service->host;
}

}  // namespace rilo
