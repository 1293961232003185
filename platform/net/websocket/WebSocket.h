// A small web-socket client for the live recognisers that stream audio to a
// service: it connects in the background, queues what is sent before the
// connection is up, and reports what happens through events. TLS is verified
// against the system's trust store; plain "ws" is only for loopback hosts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/websocket/WebSocketURL.h"

namespace platform {

struct WebSocketRequest {
    std::string url;
    // Extra headers of the opening request (for example the authorisation).
    std::vector<std::pair<std::string, std::string>> headers;
    // Limit for resolving, connecting and the opening handshake.
    double timeoutSeconds = 60;
};

// What the connection reports. All events of one socket arrive one at a time
// on the network thread; none arrives after close() or the socket's end.
struct WebSocketEvents {
    std::function<void()> opened;
    // A text message, or a binary one (`binary` true), whole.
    std::function<void(std::string data, bool binary)> message;
    // The peer closed the connection with a close frame carrying `code`.
    std::function<void(int code)> closed;
    // Connecting, the handshake or reading failed; the socket is finished.
    std::function<void(std::string description)> failed;
};

// Called once per send with nothing on success or the failure's description.
using WebSocketSendCompletion = std::function<void(std::optional<std::string> error)>;

class WebSocket {
public:
    // Starts connecting and returns at once. Throws WebSocketError when the
    // address is malformed or insecure; nothing is opened then.
    WebSocket(WebSocketRequest request, WebSocketEvents events);
    // Closes with 1000 unless close() was called; no event runs after return.
    ~WebSocket();
    WebSocket(const WebSocket&) = delete;
    WebSocket& operator=(const WebSocket&) = delete;

    // Queue a message; messages go out in the order sent, after the opening
    // handshake when it is still under way. Safe from any thread.
    void sendText(std::string text, WebSocketSendCompletion completion = {});
    void sendBinary(std::string bytes, WebSocketSendCompletion completion = {});

    // Sends what is queued, then the close frame with `code`, and lets the
    // connection finish in the background. Events stop at once.
    void close(std::uint16_t code = 1000);

    class Connection;

private:
    std::shared_ptr<Connection> connection_;
};

}  // namespace platform
