// The application's one road to HTTP: requests with their whole body in memory,
// and downloads that stream their body to disk. Both run on the calling thread
// over libcurl, honour a time-out and a stop token, refuse plain http except on
// loopback addresses, follow redirects themselves (so that every hop is checked
// and credentials never travel to another host) and leave a downloaded file at
// its destination only when it arrived complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// One proxy server; requests reach it as plain HTTP (https is tunnelled).
struct ProxyEndpoint {
    std::string host;
    int port = 0;
    bool operator==(const ProxyEndpoint&) const = default;
};

// Which proxy serves which scheme. A scheme without an endpoint goes direct.
struct ProxySettings {
    std::optional<ProxyEndpoint> http;
    std::optional<ProxyEndpoint> https;
    bool operator==(const ProxySettings&) const = default;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The longest wait for the connection or for the next bytes of the answer.
    double timeoutSeconds = 60;
    bool followRedirects = true;
    // None: the environment's usual proxy variables apply (libcurl's rules).
    // A value: exactly these proxies, and none for a scheme left empty.
    std::optional<ProxySettings> proxies;
    // performRequest only: a body that grows past this many bytes ends the
    // transfer with a NetError. None: no limit.
    std::optional<std::size_t> maximumBodyBytes;
};

struct HttpResponse {
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    // The whole body for performRequest. For downloadToFile, the start of the
    // body of an answer outside 200 to 299 (the file body itself is on disk).
    std::string body;
    std::string url;  // the final URL, after redirects
    // The first header of that name, compared without regard to letter case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

class NetError : public std::runtime_error {
public:
    enum class Kind { timedOut, cannotConnect, cancelled, insecureURL, other, checksumMismatch };
    NetError(Kind kind, std::string description, int curlCode = 0);
    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // The libcurl result code behind a transport failure, 0 when there is none.
    [[nodiscard]] int curlCode() const noexcept { return curlCode_; }

private:
    Kind kind_;
    int curlCode_;
};

// Sends the request and returns the answer, whatever its status. Throws
// NetError on transport failure, time-out, an insecure URL or cancellation.
HttpResponse performRequest(const HttpRequest& request, std::stop_token stop = {});

// Streams the answer's body to a private temporary file beside `destination`
// and moves it there only when the status is 200 to 299, the transfer is
// complete and, when `expectedSha256` (hex) is given, the body matches it; a
// mismatch throws NetError checksumMismatch. `progress` (may be empty) gets the
// bytes received so far and the expected total (-1 when unknown). The
// destination's folder must exist.
HttpResponse downloadToFile(const HttpRequest& request, const std::filesystem::path& destination,
                            std::function<void(std::int64_t received, std::int64_t expected)> progress,
                            std::stop_token stop = {}, std::optional<std::string> expectedSha256 = std::nullopt);

// Percent-encodes everything but the unreserved characters, so that the
// result is one path segment whatever the text holds ("/" becomes "%2F").
[[nodiscard]] std::string percentEncodePathSegment(std::string_view segment);
// Encodes each "/"-separated segment of a relative path and keeps the slashes.
[[nodiscard]] std::string percentEncodePath(std::string_view path);

// The parts of an absolute URL that the network layer and its callers look
// at. Host names are lower-cased; IPv6 hosts keep their brackets.
struct URLParts {
    std::string scheme;
    std::string host;
    std::optional<int> port;  // only when the URL names one
};
// None when the text is no absolute URL with a host.
[[nodiscard]] std::optional<URLParts> parseURL(std::string_view url);

// True for localhost, 127.0.0.0/8 and ::1 (bare or in brackets): the only
// hosts that plain, unencrypted connections may go to.
[[nodiscard]] bool isLoopbackHost(std::string_view host);
// True for http(s) URLs whose host is localhost, 127.0.0.0/8 or [::1].
[[nodiscard]] bool isLoopbackURL(std::string_view url);
// The URL without any user name or password, for log lines and error texts.
[[nodiscard]] std::string redactedURL(std::string_view url);

}  // namespace platform
