// Parsing of web-socket addresses and the loopback rule for plain "ws".
#include "platform/net/websocket/WebSocketURL.h"

#include <boost/asio/ip/address.hpp>
#include <cctype>

#include "platform/net/Http.h"

namespace platform {

namespace {

WebSocketError invalid(std::string_view url) {
    return WebSocketError(WebSocketError::Kind::invalidURL, "Invalid web-socket URL: " + std::string(url));
}

bool startsWithCaseless(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

bool validHostCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

}  // namespace

WebSocketURL parseWebSocketURL(std::string_view url) {
    WebSocketURL result;
    std::string_view rest;
    if (startsWithCaseless(url, "wss://")) {
        result.secure = true;
        result.port = 443;
        rest = url.substr(6);
    } else if (startsWithCaseless(url, "ws://")) {
        result.secure = false;
        result.port = 80;
        rest = url.substr(5);
    } else {
        throw invalid(url);
    }

    const auto authorityEnd = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (target.find('#') != std::string_view::npos) target = target.substr(0, target.find('#'));
    // User information in the address would be sent nowhere and hides the real host.
    if (authority.empty() || authority.find('@') != std::string_view::npos) throw invalid(url);

    std::string_view portText;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) throw invalid(url);
        result.host = std::string(authority.substr(1, close - 1));
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') throw invalid(url);
            portText = after.substr(1);
            if (portText.empty()) throw invalid(url);
        }
        boost::system::error_code error;
        boost::asio::ip::make_address_v6(result.host, error);
        if (error) throw invalid(url);
    } else {
        const auto colon = authority.find(':');
        result.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) throw invalid(url);
        }
        if (result.host.empty()) throw invalid(url);
        for (char c : result.host)
            if (!validHostCharacter(c)) throw invalid(url);
    }
    if (!portText.empty()) {
        if (portText.size() > 5) throw invalid(url);
        unsigned long port = 0;
        for (char c : portText) {
            if (!std::isdigit(static_cast<unsigned char>(c))) throw invalid(url);
            port = port * 10 + static_cast<unsigned long>(c - '0');
        }
        if (port == 0 || port > 65535) throw invalid(url);
        result.port = static_cast<std::uint16_t>(port);
    }

    if (target.empty()) {
        result.target = "/";
    } else if (target.front() == '?') {
        result.target = "/" + std::string(target);
    } else {
        result.target = std::string(target);
    }
    for (char c : result.target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) throw invalid(url);

    if (!result.secure && !isLoopbackHost(result.host))
        throw WebSocketError(WebSocketError::Kind::insecureURL,
                             "Plain ws:// is allowed only for loopback addresses; use wss:// for " + result.host);
    return result;
}

}  // namespace platform
