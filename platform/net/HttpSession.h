// A session: the settings that several requests share (proxies and time-out),
// the stand-in for the platform's URL session. Callers hand a session to the
// code that fetches on their behalf, so that one choice of proxies and
// time-outs governs every request made for them.
#pragma once

#include <optional>

#include "platform/net/Http.h"

namespace platform {

struct HttpSessionConfiguration {
    // None: libcurl's usual environment variables; a value: exactly these.
    std::optional<ProxySettings> proxies;
    double timeoutSeconds = 60;
};

class HttpSession {
public:
    explicit HttpSession(HttpSessionConfiguration configuration = {}) : configuration_(std::move(configuration)) {}

    [[nodiscard]] const HttpSessionConfiguration& configuration() const noexcept { return configuration_; }

    // A GET of `url` with the session's time-out.
    [[nodiscard]] HttpRequest makeRequest(std::string url) const;

    // The request goes out with the session's proxies (unless it names its own).
    HttpResponse perform(HttpRequest request, std::stop_token stop = {}) const;
    HttpResponse download(HttpRequest request, const std::filesystem::path& destination,
                          std::function<void(std::int64_t, std::int64_t)> progress, std::stop_token stop = {},
                          std::optional<std::string> expectedSha256 = std::nullopt,
                          std::optional<std::int64_t> expectedSize = std::nullopt) const;

private:
    HttpRequest withSessionSettings(HttpRequest request) const;
    HttpSessionConfiguration configuration_;
};

}  // namespace platform
