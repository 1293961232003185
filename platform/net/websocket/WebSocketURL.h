// The address of a web-socket endpoint, taken apart once so that the
// connection code never re-parses text. Plain "ws" is accepted only for
// loopback hosts: anything that leaves the machine must go over TLS.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class WebSocketError : public std::runtime_error {
public:
    enum class Kind { invalidURL, insecureURL };
    WebSocketError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
    [[nodiscard]] Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

struct WebSocketURL {
    bool secure = true;        // wss
    std::string host;          // without brackets for IPv6 literals
    std::uint16_t port = 443;  // the scheme's default when none is written
    std::string target;        // path and query, at least "/"
    bool operator==(const WebSocketURL&) const = default;
};

// Parses "ws://host[:port][/path][?query]" or "wss://...". Throws
// WebSocketError (invalidURL) for anything else and (insecureURL) for plain
// "ws" to a host that is not a loopback address.
[[nodiscard]] WebSocketURL parseWebSocketURL(std::string_view url);

}  // namespace platform
