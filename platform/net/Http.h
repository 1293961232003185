// The application's one road to HTTP: requests with their whole body in memory,
// and downloads that stream their body to disk. Both run on the calling thread
// over libcurl, honour a time-out and a stop token, refuse plain http except on
// loopback addresses, follow redirects themselves (so that every hop is checked
// and neither credentials nor a request's body travel to another host), bound
// how much of an answer they accept, and leave a downloaded file at its
// destination only when it arrived complete.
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

// What a request accepts of an answer's body unless it says otherwise: far
// more than any answer of the services and hubs we talk to, far less than
// what an endless answer would eat.
inline constexpr std::int64_t kDefaultMaximumBodyBytes = 16 * 1024 * 1024;

// The slowest answer a request waits for; see HttpRequest::lowSpeedWindowSeconds.
inline constexpr std::int64_t kLowSpeedBytesPerSecond = 8;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The longest wait for the connection or for the next bytes of the answer.
    double timeoutSeconds = 60;
    // Once the answer has begun, a transfer that receives fewer than
    // kLowSpeedBytesPerSecond in this many seconds ends with NetError
    // timedOut: a server that trickles a byte now and then never lets the
    // idle time-out fire.
    double lowSpeedWindowSeconds = 30;
    // Redirects are followed; those of a request that carries a body only
    // within its origin (scheme, host and port), so that the body never goes
    // to a host it was not meant for. A redirect elsewhere is the answer.
    bool followRedirects = true;
    // An answer whose body grows past this ends with NetError bodyTooLarge.
    // A download with an expected size is bounded by that size instead.
    std::int64_t maximumBodyBytes = kDefaultMaximumBodyBytes;
    // None: the environment's usual proxy variables apply (libcurl's rules).
    // A value: exactly these proxies, and none for a scheme left empty.
    std::optional<ProxySettings> proxies;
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
    enum class Kind {
        timedOut,
        cannotConnect,
        cancelled,
        insecureURL,
        other,
        checksumMismatch,
        bodyTooLarge,  // more bytes than the request accepts
        sizeMismatch,  // a download's length differs from the expected size or its Content-Length
    };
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
// mismatch throws NetError checksumMismatch. With `expectedSize`, the transfer
// ends as soon as more bytes arrive, and a body of another length (or an
// answer announcing one) throws NetError sizeMismatch; without it, the
// request's maximumBodyBytes bounds the file. `progress` (may be empty) gets
// the bytes received so far and the expected total (-1 when unknown). The
// destination's folder must exist. The temporary file's name carries this
// process's id, and temporary files left in the folder by processes that no
// longer run are removed before the transfer starts.
HttpResponse downloadToFile(const HttpRequest& request, const std::filesystem::path& destination,
                            std::function<void(std::int64_t received, std::int64_t expected)> progress,
                            std::stop_token stop = {}, std::optional<std::string> expectedSha256 = std::nullopt,
                            std::optional<std::int64_t> expectedSize = std::nullopt);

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
// True for a plain http URL to a host that is not this machine
// (isLoopbackHost): this layer refuses to send anything to it.
[[nodiscard]] bool isPlainHttpToAnotherMachine(std::string_view url);
// The URL without any user name or password, for log lines and error texts.
[[nodiscard]] std::string redactedURL(std::string_view url);

}  // namespace platform
