// Address checks for the web client and the sign-in model.
#include "service/ServiceURL.h"

#include <algorithm>
#include <cctype>

namespace rilo {

namespace {

std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

}  // namespace

std::optional<URLParts> parseURL(std::string_view url) {
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    const auto separator = url.find("://");
    if (separator == std::string_view::npos || separator == 0) return std::nullopt;
    const auto scheme = url.substr(0, separator);
    if (!std::all_of(scheme.begin(), scheme.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; }))
        return std::nullopt;
    auto authority = url.substr(separator + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    if (host.empty()) return std::nullopt;
    return URLParts{lowered(scheme), lowered(host)};
}

bool isTrustedVerificationURL(std::string_view url, std::string_view serviceBaseURL) {
    const auto page = parseURL(url);
    const auto service = parseURL(serviceBaseURL);
    return page && service && page->scheme == "https" && page->host == service->host;
}

}  // namespace rilo
