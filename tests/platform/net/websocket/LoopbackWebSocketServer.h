// A web-socket server on 127.0.0.1 for the tests of the web-socket client and
// of the live recognisers: it records every opening request, message and
// close code it receives, and lets a test push messages or close from its side.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "tests/support/WaitUntil.h"

namespace wrenly_test {

struct ReceivedMessage {
    std::string data;
    bool binary = false;
};

struct ServerConnection {
    std::string target;                          // path and query of the opening request
    std::map<std::string, std::string> headers;  // names lower-cased
    std::vector<ReceivedMessage> messages;
    bool open = false;             // the opening handshake has been answered
    std::optional<int> closeCode;  // the client's close frame
    bool ended = false;            // the connection is gone, however it ended
};

class LoopbackWebSocketServer {
public:
    LoopbackWebSocketServer();
    ~LoopbackWebSocketServer();
    LoopbackWebSocketServer(const LoopbackWebSocketServer&) = delete;
    LoopbackWebSocketServer& operator=(const LoopbackWebSocketServer&) = delete;

    [[nodiscard]] std::string url() const;  // "ws://127.0.0.1:<port>"
    [[nodiscard]] std::vector<ServerConnection> connections() const;

    // Waits until `condition` holds for the recorded connections; false after
    // `limit`. `where` is the test's line that waited.
    bool waitFor(const std::function<bool(const std::vector<ServerConnection>&)>& condition,
                 std::chrono::milliseconds limit = testsupport::hangBound(),
                 const std::source_location& where = std::source_location::current()) const;
    bool waitForConnection(std::size_t count = 1, const std::source_location& where = std::source_location::current()) const;

    // Act on the newest connection.
    void sendText(const std::string& text);
    void sendBinary(const std::string& bytes);
    void closeConnection(std::uint16_t code);
    // Drops the TCP connection without a close frame.
    void dropConnection();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace wrenly_test
