// Requests sent through a session carry its proxies.
#include "platform/net/HttpSession.h"

namespace platform {

HttpRequest HttpSession::makeRequest(std::string url) const {
    HttpRequest request;
    request.url = std::move(url);
    request.timeoutSeconds = configuration_.timeoutSeconds;
    return request;
}

HttpRequest HttpSession::withSessionSettings(HttpRequest request) const {
    if (!request.proxies) request.proxies = configuration_.proxies;
    return request;
}

HttpResponse HttpSession::perform(HttpRequest request, std::stop_token stop) const {
    return performRequest(withSessionSettings(std::move(request)), std::move(stop));
}

HttpResponse HttpSession::download(HttpRequest request, const std::filesystem::path& destination,
                                   std::function<void(std::int64_t, std::int64_t)> progress, std::stop_token stop,
                                   std::optional<std::string> expectedSha256,
                                   std::optional<std::int64_t> expectedSize) const {
    return downloadToFile(withSessionSettings(std::move(request)), destination, std::move(progress), std::move(stop),
                          std::move(expectedSha256), expectedSize);
}

}  // namespace platform
