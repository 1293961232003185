// The loopback web-socket server of the tests, on its own network thread.
#include "tests/platform/net/websocket/LoopbackWebSocketServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace wrenly_test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

struct LoopbackWebSocketServer::Impl {
    struct Session : std::enable_shared_from_this<Session> {
        Session(Impl& owner, tcp::socket socket, std::size_t index)
            : owner(owner), stream(std::move(socket)), index(index) {}

        void start() {
            http::async_read(stream.next_layer(), buffer, request,
                             [self = shared_from_this()](beast::error_code error, std::size_t) {
                                 if (error) return self->ended();
                                 self->owner.record(self->index, [&](ServerConnection& connection) {
                                     connection.target = std::string(self->request.target());
                                     for (const auto& field : self->request)
                                         connection.headers[lower(std::string(field.name_string()))] =
                                             std::string(field.value());
                                 });
                                 self->stream.async_accept(self->request, [self](beast::error_code error) {
                                     if (error) return self->ended();
                                     self->owner.record(self->index, [](ServerConnection& c) { c.open = true; });
                                     self->read();
                                 });
                             });
        }

        void read() {
            stream.async_read(buffer, [self = shared_from_this()](beast::error_code error, std::size_t) {
                if (error) {
                    if (error == websocket::error::closed) {
                        const int code = self->stream.reason().code;
                        self->owner.record(self->index, [&](ServerConnection& c) { c.closeCode = code; });
                    }
                    return self->ended();
                }
                ReceivedMessage message{beast::buffers_to_string(self->buffer.data()), !self->stream.got_text()};
                self->buffer.consume(self->buffer.size());
                self->owner.record(self->index, [&](ServerConnection& c) { c.messages.push_back(std::move(message)); });
                self->read();
            });
        }

        void write(std::string data, bool binary) {
            outgoing.push_back({std::move(data), binary});
            if (outgoing.size() == 1) writeFront();
        }

        void writeFront() {
            stream.binary(outgoing.front().second);
            stream.async_write(net::buffer(outgoing.front().first),
                               [self = shared_from_this()](beast::error_code error, std::size_t) {
                                   self->outgoing.pop_front();
                                   if (error) return;
                                   if (!self->outgoing.empty())
                                       self->writeFront();
                                   else if (self->pendingClose)
                                       self->close(*std::exchange(self->pendingClose, std::nullopt));
                               });
        }

        // The close frame goes out after every message sent before it, as a
        // service's last results come before its close.
        void close(std::uint16_t code) {
            if (!outgoing.empty()) {
                pendingClose = code;
                return;
            }
            stream.async_close(websocket::close_reason(code), [keep = shared_from_this()](beast::error_code) {});
        }

        void ended() {
            owner.record(index, [](ServerConnection& c) { c.ended = true; });
        }

        Impl& owner;
        websocket::stream<beast::tcp_stream> stream;
        std::size_t index;
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        std::deque<std::pair<std::string, bool>> outgoing;
        std::optional<std::uint16_t> pendingClose;
    };

    Impl() : acceptor(context, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)) {
        port = acceptor.local_endpoint().port();
        accept();
        thread = std::thread([this] { context.run(); });
    }

    ~Impl() {
        context.stop();
        thread.join();
    }

    void accept() {
        acceptor.async_accept([this](beast::error_code error, tcp::socket socket) {
            if (error) return;
            std::size_t index;
            {
                std::lock_guard lock(mutex);
                index = records.size();
                records.emplace_back();
            }
            auto session = std::make_shared<Session>(*this, std::move(socket), index);
            sessions.push_back(session);
            session->start();
            changed.notify_all();
            accept();
        });
    }

    template <typename Change>
    void record(std::size_t index, Change&& change) {
        {
            std::lock_guard lock(mutex);
            change(records[index]);
        }
        changed.notify_all();
    }

    template <typename Action>
    void onNewest(Action&& action) {
        net::post(context, [this, action = std::forward<Action>(action)] {
            if (!sessions.empty()) action(*sessions.back());
        });
    }

    net::io_context context;
    tcp::acceptor acceptor;
    std::uint16_t port = 0;
    std::thread thread;
    std::vector<std::shared_ptr<Session>> sessions;  // network thread only
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ServerConnection> records;
};

LoopbackWebSocketServer::LoopbackWebSocketServer() : impl_(std::make_unique<Impl>()) {}
LoopbackWebSocketServer::~LoopbackWebSocketServer() = default;

std::string LoopbackWebSocketServer::url() const {
    return "ws://127.0.0.1:" + std::to_string(impl_->port);
}

std::vector<ServerConnection> LoopbackWebSocketServer::connections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

bool LoopbackWebSocketServer::waitFor(const std::function<bool(const std::vector<ServerConnection>&)>& condition,
                                      std::chrono::milliseconds limit, const std::source_location& where) const {
    const testsupport::detail::CutOfWait cut(limit);
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock lock(impl_->mutex);
    if (impl_->changed.wait_for(lock, limit, [&] { return condition(impl_->records); })) return true;
    cut.report(std::chrono::steady_clock::now() - start, where);
    return false;
}

bool LoopbackWebSocketServer::waitForConnection(std::size_t count, const std::source_location& where) const {
    // A connection counts once its opening handshake has been answered.
    return waitFor(
        [count](const auto& all) {
            std::size_t opened = 0;
            for (const auto& c : all)
                if (c.open) ++opened;
            return opened >= count;
        },
        testsupport::hangBound(), where);
}

void LoopbackWebSocketServer::sendText(const std::string& text) {
    impl_->onNewest([text](Impl::Session& session) { session.write(text, false); });
}

void LoopbackWebSocketServer::sendBinary(const std::string& bytes) {
    impl_->onNewest([bytes](Impl::Session& session) { session.write(bytes, true); });
}

void LoopbackWebSocketServer::closeConnection(std::uint16_t code) {
    impl_->onNewest([code](Impl::Session& session) { session.close(code); });
}

void LoopbackWebSocketServer::dropConnection() {
    impl_->onNewest([](Impl::Session& session) {
        beast::error_code ignored;
        beast::get_lowest_layer(session.stream).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(session.stream).socket().close(ignored);
    });
}

}  // namespace wrenly_test
