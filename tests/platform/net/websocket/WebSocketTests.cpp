// Behaviour of the web-socket client against a server on 127.0.0.1.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/net/websocket/WebSocket.h"
#include "tests/platform/net/websocket/LoopbackWebSocketServer.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/WaitUntil.h"

using namespace platform;
using wrenly_test::LoopbackWebSocketServer;
using wrenly_test::ServerConnection;

namespace {

// Collects the events of one socket as they arrive on the network thread.
class EventLog {
public:
    WebSocketEvents events() {
        WebSocketEvents events;
        events.opened = [this] { add("opened"); };
        events.message = [this](std::string data, bool binary) { add((binary ? "binary:" : "text:") + data); };
        events.closed = [this](int code) { add("closed:" + std::to_string(code)); };
        events.failed = [this](std::string description) { add("failed:" + description); };
        return events;
    }
    void add(std::string entry) {
        {
            std::lock_guard lock(mutex_);
            entries_.push_back(std::move(entry));
        }
        changed_.notify_all();
    }
    // The bound is for a hang only: a handshake on a loaded machine can take
    // seconds, and the wait ends as soon as the events are there.
    bool waitForCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, testsupport::hangBound(), [&] { return entries_.size() >= count; });
    }
    std::vector<std::string> entries() {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> entries_;
};

WebSocketRequest to(const std::string& url) {
    WebSocketRequest request;
    request.url = url;
    return request;
}

// A TLS endpoint on 127.0.0.1 presenting a freshly made self-signed
// certificate, which no trust store vouches for.
class UntrustedTLSServer {
public:
    UntrustedTLSServer()
        : tls_(boost::asio::ssl::context::tls_server), acceptor_(io_, {boost::asio::ip::make_address("127.0.0.1"), 0}) {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
        X509_set_version(certificate.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
        X509_set_pubkey(certificate.get(), key.get());
        X509_NAME* name = X509_get_subject_name(certificate.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        X509_set_issuer_name(certificate.get(), name);
        X509_sign(certificate.get(), key.get(), EVP_sha256());
        SSL_CTX_use_certificate(tls_.native_handle(), certificate.get());
        SSL_CTX_use_PrivateKey(tls_.native_handle(), key.get());
        thread_ = std::thread([this] {
            boost::system::error_code error;
            boost::asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket, error);
            if (error) return;
            boost::asio::ssl::stream<boost::asio::ip::tcp::socket> stream(std::move(socket), tls_);
            stream.handshake(boost::asio::ssl::stream_base::server, error);
        });
    }
    ~UntrustedTLSServer() {
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        thread_.join();
    }
    [[nodiscard]] std::string url() const {
        return "wss://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
    }

private:
    boost::asio::io_context io_;
    boost::asio::ssl::context tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
};

bool closedWith(const std::vector<ServerConnection>& all, int code) {
    return !all.empty() && all.back().closeCode == code;
}

}  // namespace

TEST(WebSocketURL, ParsesAddressesAndRefusesPlainTextBeyondLoopback) {
    struct Case {
        const char* url;
        WebSocketURL expected;
    };
    const Case valid[] = {
        {"wss://stream.example.com/v1/listen?a=1&b=2", {true, "stream.example.com", 443, "/v1/listen?a=1&b=2"}},
        {"WSS://stream.example.com:8443", {true, "stream.example.com", 8443, "/"}},
        {"ws://127.0.0.1:9000/x", {false, "127.0.0.1", 9000, "/x"}},
        {"ws://localhost?q=1", {false, "localhost", 80, "/?q=1"}},
        {"ws://[::1]:81/p#fragment", {false, "::1", 81, "/p"}},
    };
    for (const auto& c : valid) EXPECT_EQ(parseWebSocketURL(c.url), c.expected) << c.url;

    for (const char* bad : {"", "http://example.com", "wss://", "wss://:443/", "wss://host:0", "wss://host:65536",
                            "wss://host:12x", "wss://user@host/", "wss://ho st/", "wss://host/a b", "wss://[::1/"}) {
        try {
            (void)parseWebSocketURL(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const WebSocketError& error) {
            EXPECT_EQ(error.kind(), WebSocketError::Kind::invalidURL) << bad;
        }
    }
    for (const char* insecure : {"ws://stream.example.com/v1", "ws://10.0.0.1:80", "ws://[2001:db8::1]/"}) {
        try {
            (void)parseWebSocketURL(insecure);
            ADD_FAILURE() << "accepted " << insecure;
        } catch (const WebSocketError& error) {
            EXPECT_EQ(error.kind(), WebSocketError::Kind::insecureURL) << insecure;
        }
    }
    EXPECT_THROW(WebSocket(to("ws://example.com/"), {}), WebSocketError);
}

TEST(WebSocket, SendsHeadersAndQueuedMessagesInOrderThenClosesWithTheCode) {
    LoopbackWebSocketServer server;
    EventLog log;
    WebSocket socket({server.url() + "/v1/listen?x=1&y=two", {{"Authorization", "Token abc"}}}, log.events());
    // Sent before the handshake has finished: these must wait, not vanish.
    std::vector<std::string> completions;
    std::mutex completionMutex;
    auto note = [&](std::optional<std::string> error) {
        std::lock_guard lock(completionMutex);
        completions.push_back(error.value_or("ok"));
    };
    socket.sendText("first", note);
    socket.sendBinary(std::string("\x01\x00\xff", 3), note);
    socket.sendText("third", note);

    ASSERT_TRUE(server.waitFor([](const auto& all) { return !all.empty() && all.back().messages.size() == 3; }));
    const auto connection = server.connections().back();
    EXPECT_EQ(connection.target, "/v1/listen?x=1&y=two");
    EXPECT_EQ(connection.headers.at("authorization"), "Token abc");
    EXPECT_EQ(connection.messages[0].data, "first");
    EXPECT_FALSE(connection.messages[0].binary);
    EXPECT_EQ(connection.messages[1].data, std::string("\x01\x00\xff", 3));
    EXPECT_TRUE(connection.messages[1].binary);
    EXPECT_EQ(connection.messages[2].data, "third");

    server.sendText(R"({"type":"Results"})");
    server.sendBinary("raw");
    ASSERT_TRUE(log.waitForCount(3));
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"opened", R"(text:{"type":"Results"})", "binary:raw"}));

    socket.sendText("last words");
    socket.close(1000);
    ASSERT_TRUE(server.waitFor([](const auto& all) { return closedWith(all, 1000); }));
    EXPECT_EQ(server.connections().back().messages.back().data, "last words");
    {
        std::lock_guard lock(completionMutex);
        EXPECT_EQ(completions, (std::vector<std::string>{"ok", "ok", "ok"}));
    }
    // The server's answer to our close frame is not reported: we let go first.
    EXPECT_EQ(log.entries().size(), 3u);
}

TEST(WebSocket, ReportsTheServersCloseOnceWithItsCode) {
    LoopbackWebSocketServer server;
    EventLog log;
    WebSocket socket(to(server.url()), log.events());
    ASSERT_TRUE(log.waitForCount(1));
    ASSERT_TRUE(server.waitForConnection());
    server.closeConnection(4001);
    ASSERT_TRUE(log.waitForCount(2));
    std::optional<std::string> sendError;
    std::mutex mutex;
    std::condition_variable done;
    socket.sendText("after close", [&](std::optional<std::string> error) {
        std::lock_guard lock(mutex);
        sendError = error.value_or("ok");
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, testsupport::hangBound(), [&] { return sendError.has_value(); }));
    EXPECT_NE(*sendError, "ok");
    EXPECT_EQ(log.entries(), (std::vector<std::string>{"opened", "closed:4001"}));
}

TEST(WebSocket, ReportsFailuresToConnectAndLostConnections) {
    const testsupport::ClosedPort closed;
    EventLog refused;
    WebSocket unreachable(to("ws://127.0.0.1:" + std::to_string(closed.port())), refused.events());
    ASSERT_TRUE(refused.waitForCount(1));
    ASSERT_EQ(refused.entries().size(), 1u);
    EXPECT_EQ(refused.entries()[0].rfind("failed:", 0), 0u) << refused.entries()[0];

    LoopbackWebSocketServer server;
    EventLog dropped;
    WebSocket socket(to(server.url()), dropped.events());
    ASSERT_TRUE(dropped.waitForCount(1));
    ASSERT_TRUE(server.waitForConnection());
    server.dropConnection();
    ASSERT_TRUE(dropped.waitForCount(2));
    EXPECT_EQ(dropped.entries()[1].rfind("failed:", 0), 0u) << dropped.entries()[1];
    EXPECT_EQ(dropped.entries().size(), 2u);
}

TEST(WebSocket, DeliversNoEventAfterTheOwnerLetsGo) {
    LoopbackWebSocketServer server;
    auto log = std::make_unique<EventLog>();
    {
        WebSocket socket(to(server.url()), log->events());
        ASSERT_TRUE(log->waitForCount(1));
    }
    // Destroying the socket closed it normally.
    ASSERT_TRUE(server.waitFor([](const auto& all) { return closedWith(all, 1000); }));
    server.sendText("too late");
    EXPECT_EQ(log->entries(), std::vector<std::string>{"opened"});
}

TEST(WebSocket, RefusesAServerWhoseCertificateIsNotTrusted) {
    UntrustedTLSServer server;
    EventLog log;
    WebSocket socket(to(server.url()), log.events());
    ASSERT_TRUE(log.waitForCount(1));
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries()[0].rfind("failed:", 0), 0u) << log.entries()[0];
    EXPECT_NE(log.entries()[0].find("certificate"), std::string::npos) << log.entries()[0];
}
