// The web-socket client over Boost.Beast. Every connection of the process
// runs on one network thread; public calls post their work there, so the
// connection's state is only touched by that thread. Events pass through a
// gate that close() and the destructor shut, so nothing is reported to an
// owner that has let go of the socket.
#include "platform/net/websocket/WebSocket.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace platform {

namespace net = boost::asio;
namespace ssl = boost::asio::ssl;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

constexpr std::size_t maximumMessageBytes = 4 * 1024 * 1024;
// How long a close handshake may take before the connection is simply dropped.
constexpr auto closeHandshakeLimit = std::chrono::seconds(5);
const std::string notConnected = "Socket is not connected";

// The process's one network thread and TLS configuration.
class NetworkThread {
public:
    static NetworkThread& shared() {
        static NetworkThread instance;
        return instance;
    }
    net::io_context& context() { return context_; }
    ssl::context& tls() { return tls_; }

    ~NetworkThread() {
        guard_.reset();
        context_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    NetworkThread() : guard_(net::make_work_guard(context_)), tls_(ssl::context::tls_client) {
        tls_.set_default_verify_paths();
        tls_.set_verify_mode(ssl::verify_peer);
        tls_.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        thread_ = std::thread([this] { context_.run(); });
    }

    net::io_context context_{1};
    net::executor_work_guard<net::io_context::executor_type> guard_;
    ssl::context tls_;
    std::thread thread_;
};

std::string hostHeader(const WebSocketURL& url) {
    const bool ipv6 = url.host.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + url.host + "]" : url.host;
    const std::uint16_t defaultPort = url.secure ? 443 : 80;
    if (url.port != defaultPort) host += ":" + std::to_string(url.port);
    return host;
}

}  // namespace

class WebSocket::Connection : public std::enable_shared_from_this<WebSocket::Connection> {
public:
    Connection(WebSocketURL url, WebSocketRequest request, WebSocketEvents events)
        : url_(std::move(url)),
          request_(std::move(request)),
          events_(std::move(events)),
          resolver_(NetworkThread::shared().context()) {}
    virtual ~Connection() = default;

    void start() {
        net::post(NetworkThread::shared().context(), [self = shared_from_this()] { self->resolve(); });
    }

    void send(std::string data, bool binary, WebSocketSendCompletion completion) {
        net::post(NetworkThread::shared().context(), [self = shared_from_this(), data = std::move(data), binary,
                                                      completion = std::move(completion)]() mutable {
            self->enqueue(Outgoing{std::move(data), binary, std::move(completion)});
        });
    }

    void close(std::uint16_t code) {
        detach();
        net::post(NetworkThread::shared().context(), [self = shared_from_this(), code] { self->beginClose(code); });
    }

    // After this returns no event runs, and none is running.
    void detach() {
        std::lock_guard lock(gateMutex_);
        detached_ = true;
    }

protected:
    enum class State { connecting, open, closing, finished };
    struct Outgoing {
        std::string data;
        bool binary = false;
        WebSocketSendCompletion completion;
    };

    virtual beast::tcp_stream& tcpLayer() = 0;
    virtual void secureHandshake(std::function<void(beast::error_code)> done) = 0;
    virtual void websocketHandshake(std::function<void(beast::error_code)> done) = 0;
    virtual void configureWebSocket() = 0;
    virtual void readNext(std::function<void(beast::error_code, std::size_t)> done) = 0;
    virtual void writeNext(const Outgoing& message, std::function<void(beast::error_code, std::size_t)> done) = 0;
    virtual void closeWebSocket(std::uint16_t code, std::function<void(beast::error_code)> done) = 0;
    virtual bool lastMessageWasText() = 0;
    virtual int closeReasonCode() = 0;

    template <typename Event>
    void deliver(Event&& event) {
        std::lock_guard lock(gateMutex_);
        if (!detached_) event(events_);
    }

    std::chrono::steady_clock::duration handshakeRemaining() const {
        const auto left = deadline_ - std::chrono::steady_clock::now();
        return left > std::chrono::steady_clock::duration::zero() ? left : std::chrono::milliseconds(1);
    }

    void decorate(beast::http::request<beast::http::empty_body>& request) const {
        for (const auto& [name, value] : request_.headers) request.set(name, value);
    }

    beast::flat_buffer readBuffer_;
    WebSocketURL url_;

private:
    void resolve() {
        if (state_ != State::connecting) return;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                           std::chrono::duration<double>(request_.timeoutSeconds));
        resolver_.async_resolve(
            url_.host, std::to_string(url_.port),
            [self = shared_from_this()](beast::error_code error, tcp::resolver::results_type results) {
                if (error) return self->fail(error);
                self->connect(results);
            });
    }

    void connect(const tcp::resolver::results_type& results) {
        if (state_ != State::connecting) return;
        tcpLayer().expires_after(handshakeRemaining());
        tcpLayer().async_connect(results, [self = shared_from_this()](beast::error_code error, const tcp::endpoint&) {
            if (error) return self->fail(error);
            if (self->state_ != State::connecting) return;
            self->tcpLayer().expires_after(self->handshakeRemaining());
            self->secureHandshake([self](beast::error_code error) {
                if (error) return self->fail(error);
                self->upgrade();
            });
        });
    }

    void upgrade() {
        if (state_ != State::connecting) return;
        // The web-socket layer keeps its own timers; the TCP timer must be off.
        tcpLayer().expires_never();
        configureWebSocket();
        websocketHandshake([self = shared_from_this()](beast::error_code error) {
            if (error) return self->fail(error);
            if (self->state_ != State::connecting) return;
            self->state_ = State::open;
            self->deliver([](WebSocketEvents& events) {
                if (events.opened) events.opened();
            });
            self->read();
            self->pump();
        });
    }

    void read() {
        readNext([self = shared_from_this()](beast::error_code error, std::size_t) {
            if (error) {
                if (self->state_ == State::closing || self->state_ == State::finished) return;
                if (error == websocket::error::closed) {
                    const int code = self->closeReasonCode();
                    self->finish();
                    self->deliver([code](WebSocketEvents& events) {
                        if (events.closed) events.closed(code);
                    });
                    return;
                }
                return self->fail(error);
            }
            std::string data = beast::buffers_to_string(self->readBuffer_.data());
            self->readBuffer_.consume(self->readBuffer_.size());
            const bool binary = !self->lastMessageWasText();
            self->deliver([&data, binary](WebSocketEvents& events) {
                if (events.message) events.message(std::move(data), binary);
            });
            if (self->state_ == State::open) self->read();
        });
    }

    void enqueue(Outgoing message) {
        if (state_ == State::finished || state_ == State::closing || closeCode_) {
            complete(message, notConnected);
            return;
        }
        queue_.push_back(std::move(message));
        pump();
    }

    void pump() {
        if (state_ != State::open || writing_) return;
        if (!queue_.empty()) {
            writing_ = true;
            writeNext(queue_.front(), [self = shared_from_this()](beast::error_code error, std::size_t) {
                self->writing_ = false;
                Outgoing sent = std::move(self->queue_.front());
                self->queue_.pop_front();
                if (error) {
                    self->complete(sent, error.message());
                    return self->fail(error);
                }
                self->complete(sent, std::nullopt);
                self->pump();
            });
            return;
        }
        if (closeCode_) {
            state_ = State::closing;
            closeWebSocket(*closeCode_, [self = shared_from_this()](beast::error_code) { self->finish(); });
        }
    }

    void beginClose(std::uint16_t code) {
        if (closeCode_) return;
        // While the handshake is still under way the close waits for it, so
        // that what was sent before close() still goes out.
        closeCode_ = code;
        pump();
    }

    void fail(beast::error_code error) {
        if (state_ == State::finished) return;
        const bool reportable = state_ != State::closing;
        finish();
        if (!reportable || error == net::error::operation_aborted) return;
        deliver([message = error.message()](WebSocketEvents& events) {
            if (events.failed) events.failed(message);
        });
    }

    void finish() {
        if (state_ == State::finished) return;
        state_ = State::finished;
        beast::error_code ignored;
        tcpLayer().socket().shutdown(tcp::socket::shutdown_both, ignored);
        tcpLayer().socket().close(ignored);
        auto pending = std::move(queue_);
        queue_.clear();
        // The message being written (if any) completes through its own handler.
        if (writing_ && !pending.empty()) {
            queue_.push_back(std::move(pending.front()));
            pending.pop_front();
        }
        for (auto& message : pending) complete(message, notConnected);
    }

    void complete(Outgoing& message, std::optional<std::string> error) {
        if (!message.completion) return;
        deliver([&](WebSocketEvents&) { message.completion(std::move(error)); });
    }

    WebSocketRequest request_;
    WebSocketEvents events_;
    tcp::resolver resolver_;
    State state_ = State::connecting;
    std::deque<Outgoing> queue_;
    bool writing_ = false;
    std::optional<std::uint16_t> closeCode_;
    std::chrono::steady_clock::time_point deadline_;
    std::recursive_mutex gateMutex_;
    bool detached_ = false;
};

namespace {

template <typename NextLayer>
class BeastConnection final : public WebSocket::Connection {
public:
    template <typename... Args>
    BeastConnection(WebSocketURL url, WebSocketRequest request, WebSocketEvents events, Args&&... streamArguments)
        : Connection(std::move(url), std::move(request), std::move(events)),
          stream_(std::forward<Args>(streamArguments)...) {}

protected:
    beast::tcp_stream& tcpLayer() override { return beast::get_lowest_layer(stream_); }

    void secureHandshake(std::function<void(beast::error_code)> done) override {
        if constexpr (std::is_same_v<NextLayer, beast::tcp_stream>) {
            done({});
        } else {
            auto& tls = stream_.next_layer();
            // Name the host for virtual hosting and check the certificate is for it.
            if (!SSL_set_tlsext_host_name(tls.native_handle(), url_.host.c_str()))
                return done(beast::error_code(static_cast<int>(::ERR_get_error()), net::error::get_ssl_category()));
            tls.set_verify_callback(ssl::host_name_verification(url_.host));
            tls.async_handshake(ssl::stream_base::client, std::move(done));
        }
    }

    void configureWebSocket() override {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout =
            std::chrono::duration_cast<std::chrono::seconds>(handshakeRemaining()) + std::chrono::seconds(1);
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        stream_.set_option(timeouts);
        stream_.read_message_max(maximumMessageBytes);
        stream_.set_option(
            websocket::stream_base::decorator([this](websocket::request_type& request) { decorate(request); }));
    }

    void websocketHandshake(std::function<void(beast::error_code)> done) override {
        stream_.async_handshake(hostHeader(url_), url_.target, [this, done = std::move(done)](beast::error_code error) {
            if (!error) {
                // From here on the timer only bounds the close handshake.
                websocket::stream_base::timeout timeouts{};
                timeouts.handshake_timeout = closeHandshakeLimit;
                timeouts.idle_timeout = websocket::stream_base::none();
                timeouts.keep_alive_pings = false;
                stream_.set_option(timeouts);
            }
            done(error);
        });
    }

    void readNext(std::function<void(beast::error_code, std::size_t)> done) override {
        stream_.async_read(readBuffer_, std::move(done));
    }

    void writeNext(const Outgoing& message, std::function<void(beast::error_code, std::size_t)> done) override {
        stream_.binary(message.binary);
        stream_.async_write(net::buffer(message.data), std::move(done));
    }

    void closeWebSocket(std::uint16_t code, std::function<void(beast::error_code)> done) override {
        stream_.async_close(websocket::close_reason(code), std::move(done));
    }

    bool lastMessageWasText() override { return stream_.got_text(); }
    int closeReasonCode() override { return static_cast<int>(stream_.reason().code); }

private:
    websocket::stream<NextLayer> stream_;
};

}  // namespace

WebSocket::WebSocket(WebSocketRequest request, WebSocketEvents events) {
    WebSocketURL url = parseWebSocketURL(request.url);
    auto& network = NetworkThread::shared();
    if (url.secure) {
        connection_ = std::make_shared<BeastConnection<beast::ssl_stream<beast::tcp_stream>>>(
            std::move(url), std::move(request), std::move(events), network.context(), network.tls());
    } else {
        connection_ = std::make_shared<BeastConnection<beast::tcp_stream>>(std::move(url), std::move(request),
                                                                           std::move(events), network.context());
    }
    connection_->start();
}

WebSocket::~WebSocket() {
    connection_->close(1000);
}

void WebSocket::sendText(std::string text, WebSocketSendCompletion completion) {
    connection_->send(std::move(text), false, std::move(completion));
}

void WebSocket::sendBinary(std::string bytes, WebSocketSendCompletion completion) {
    connection_->send(std::move(bytes), true, std::move(completion));
}

void WebSocket::close(std::uint16_t code) {
    connection_->close(code);
}

}  // namespace platform
