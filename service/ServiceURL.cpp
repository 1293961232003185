// The verification-page check of the sign-in.
#include "service/ServiceURL.h"

#include "platform/net/Http.h"

namespace rilo {

bool isTrustedVerificationURL(std::string_view url, std::string_view serviceBaseURL) {
    const auto page = platform::parseURL(url);
    const auto service = platform::parseURL(serviceBaseURL);
    return page && service && page->scheme == "https" && page->host == service->host;
}

}  // namespace rilo
