// Behaviour of the HTTP layer against local servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "platform/net/Http.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/LocalHub.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;
using platform::HttpRequest;
using platform::NetError;
using testsupport::HubFault;
using testsupport::LocalHub;

namespace {

const std::string kRepo = "Owner/repo";

class ScratchFolder {
public:
    const fs::path& path() const { return folder_.path(); }
    std::size_t entryCount() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(path()), fs::directory_iterator()));
    }

private:
    testsupport::ScratchFolder folder_{"wrenly-net"};
};

HttpRequest get(const std::string& url) {
    HttpRequest request;
    request.url = url;
    request.proxies = platform::ProxySettings{};
    return request;
}

NetError::Kind kindOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const NetError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no NetError was thrown";
    return NetError::Kind::other;
}

std::string bytes(std::size_t count) {
    std::string result(count, '\0');
    for (std::size_t i = 0; i < count; ++i) result[i] = static_cast<char>('a' + (i * 7) % 26);
    return result;
}

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// A server that says one length and sends another: GET /body/<bytes>/<announced
// length or "none"> sends that many bytes, under a Content-Length when one is
// given (ending the connection early when the body is shorter), else delimited
// by the end of the connection. It counts what it got out, so that a test can
// see a client end a transfer early.
class LyingServer {
public:
    LyingServer() {
        hub_.server().Get(
            R"(/body/(\d+)/(\d+|none))", [this](const httplib::Request& request, httplib::Response& response) {
                const std::uint64_t total = std::stoull(request.matches[1]);
                const std::string announced = request.matches[2];
                auto provide = [this, total](std::size_t offset, httplib::DataSink& sink) {
                    if (offset >= total) {
                        sink.done();
                        return true;
                    }
                    static const std::string chunk = bytes(64 * 1024);
                    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - offset));
                    if (!sink.write(chunk.data(), count)) return false;
                    sent_ += count;
                    return true;
                };
                if (announced == "none") {
                    response.set_content_provider("application/octet-stream", provide);
                } else {
                    response.set_content_provider(
                        static_cast<std::size_t>(std::stoull(announced)), "application/octet-stream",
                        [provide, total](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                            return offset < total && provide(offset, sink);
                        });
                }
            });
    }

    std::string url(std::uint64_t total, std::optional<std::uint64_t> announced) const {
        return hub_.baseURL() + "/body/" + std::to_string(total) + "/" +
               (announced ? std::to_string(*announced) : std::string("none"));
    }
    std::uint64_t sent() const { return sent_; }
    void resetCount() { sent_ = 0; }

private:
    LocalHub hub_;
    std::atomic<std::uint64_t> sent_{0};
};

}  // namespace

TEST(Http, ReturnsBodyStatusAndHeadersOfAnyStatus) {
    LocalHub hub;
    hub.addFile(kRepo, "a.json", R"({"x":1})");
    const auto ok = platform::performRequest(get(hub.baseURL() + LocalHub::filePath(kRepo, "a.json")));
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(ok.body, R"({"x":1})");
    EXPECT_EQ(ok.header("content-TYPE"), "application/octet-stream");
    EXPECT_EQ(ok.url, hub.baseURL() + LocalHub::filePath(kRepo, "a.json"));

    const auto missing = platform::performRequest(get(hub.baseURL() + LocalHub::filePath(kRepo, "b.json")));
    EXPECT_EQ(missing.statusCode, 404);
    EXPECT_EQ(missing.body, "Entry not found");
}

TEST(Http, SendsMethodHeadersAndBody) {
    LocalHub hub;
    std::string receivedBody;
    hub.server().Post("/echo", [&](const httplib::Request& request, httplib::Response& response) {
        receivedBody = request.body;
        response.set_content(request.get_header_value("X-Token"), "text/plain");
    });
    HttpRequest request = get(hub.baseURL() + "/echo");
    request.method = "POST";
    request.body = R"({"q":"hello"})";
    request.headers = {{"X-Token", "abc"}, {"Content-Type", "application/json"}};
    const auto response = platform::performRequest(request);
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.body, "abc");
    EXPECT_EQ(receivedBody, R"({"q":"hello"})");
}

TEST(Http, PlainHttpOnlyForLoopbackAddresses) {
    struct Case {
        std::string url;
        bool loopback;
    };
    const Case cases[] = {{"http://127.0.0.1:9/x", true},
                          {"http://127.200.3.4/x", true},
                          {"http://localhost:9/x", true},
                          {"http://[::1]:9/x", true},
                          {"http://example.com/x", false},
                          {"http://10.0.0.1/x", false},
                          {"http://127.0.0.1.example.com/x", false},
                          {"http://[::2]/x", false},
                          {"https://example.com/x", false}};
    for (const auto& c : cases) EXPECT_EQ(platform::isLoopbackURL(c.url), c.loopback) << c.url;
    for (const char* host : {"LOCALHOST", "::1", "[::1]", "127.0.0.1"})
        EXPECT_TRUE(platform::isLoopbackHost(host)) << host;
    for (const char* host : {"", "::2", "128.0.0.1", "localhost.example.com"})
        EXPECT_FALSE(platform::isLoopbackHost(host)) << host;

    for (const std::string url : {"http://example.com/x", "http://10.0.0.1/x", "http://127.0.0.1.example.com/x"}) {
        EXPECT_EQ(kindOf([&] { platform::performRequest(get(url)); }), NetError::Kind::insecureURL) << url;
    }
    EXPECT_EQ(kindOf([] { platform::performRequest(get("ftp://127.0.0.1/x")); }), NetError::Kind::other);
}

TEST(Http, RedirectToAnotherHostDropsAuthorization) {
    LocalHub origin;
    LocalHub other;
    other.addFile(kRepo, "f.bin", "payload");
    origin.addFile(kRepo, "f.bin", "payload");
    origin.server().Get("/go-away", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(other.baseURL() + LocalHub::filePath(kRepo, "f.bin"));
    });
    origin.server().Get("/go-here", [&](const httplib::Request&, httplib::Response& response) {
        response.set_redirect(LocalHub::filePath(kRepo, "f.bin"));
    });

    HttpRequest away = get(origin.baseURL() + "/go-away");
    away.headers = {{"Authorization", "Bearer secret"}};
    const auto farResponse = platform::performRequest(away);
    EXPECT_EQ(farResponse.body, "payload");
    EXPECT_EQ(farResponse.url, other.baseURL() + LocalHub::filePath(kRepo, "f.bin"));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].header("Authorization").has_value());

    HttpRequest here = get(origin.baseURL() + "/go-here");
    here.headers = {{"Authorization", "Bearer secret"}};
    EXPECT_EQ(platform::performRequest(here).body, "payload");
    EXPECT_EQ(origin.requests().back().header("Authorization"), "Bearer secret");

    HttpRequest unfollowed = get(origin.baseURL() + "/go-here");
    unfollowed.followRedirects = false;
    EXPECT_EQ(platform::performRequest(unfollowed).statusCode, 302);
}

TEST(Http, RedirectToPlainHttpElsewhereIsRefused) {
    LocalHub hub;
    hub.server().Get("/leave", [](const httplib::Request&, httplib::Response& response) {
        response.set_redirect("http://example.com/file");
    });
    EXPECT_EQ(kindOf([&] { platform::performRequest(get(hub.baseURL() + "/leave")); }), NetError::Kind::insecureURL);
}

// The hub holds the body back for as long as a hang takes (it lets go when it
// is shut down), so only the time-out or the stop can end these requests
// first, however slowly a busy machine runs them.
TEST(Http, IdleTimeOutEndsTheRequest) {
    LocalHub hub;
    hub.addFile(kRepo, "slow.bin", bytes(1000));
    hub.addFault(LocalHub::filePath(kRepo, "slow.bin"), HubFault::slow(testsupport::hangLimit));
    HttpRequest request = get(hub.baseURL() + LocalHub::filePath(kRepo, "slow.bin"));
    request.timeoutSeconds = 0.3;
    EXPECT_EQ(kindOf([&] { platform::performRequest(request); }), NetError::Kind::timedOut);
}

TEST(Http, StopTokenCancelsATransfer) {
    LocalHub hub;
    hub.addFile(kRepo, "slow.bin", bytes(1000));
    hub.addFault(LocalHub::filePath(kRepo, "slow.bin"), HubFault::slow(testsupport::hangLimit));
    std::stop_source stop;
    std::atomic<std::chrono::steady_clock::time_point> stopped{};
    std::jthread canceller([&] {
        // Stopped once the transfer is under way, not before it began.
        EXPECT_TRUE(testsupport::waitUntil([&] { return hub.requestCount() > 0; }, testsupport::hangBound()))
            << "the request never reached the hub";
        stopped = std::chrono::steady_clock::now();
        stop.request_stop();
    });
    // The idle time-out lies past the hub's hold: without the stop, only the
    // low-speed window ends the request, 30 s on and as timed out. The stop
    // wakes the transfer's wait at once: five seconds after it is far past
    // what that takes on a busy machine, and far short of a stop that waits
    // for data or a time-out.
    HttpRequest request = get(hub.baseURL() + LocalHub::filePath(kRepo, "slow.bin"));
    request.timeoutSeconds = std::chrono::duration<double>(testsupport::hangLimit).count() * 2;
    EXPECT_EQ(kindOf([&] { platform::performRequest(request, stop.get_token()); }), NetError::Kind::cancelled);
    if (stopped.load() != std::chrono::steady_clock::time_point{}) {
        EXPECT_LT(std::chrono::steady_clock::now() - stopped.load(), std::chrono::seconds(5));
    }
}

TEST(Http, ClosedPortCannotConnect) {
    const testsupport::ClosedPort closed;
    EXPECT_EQ(
        kindOf([&] { platform::performRequest(get("http://127.0.0.1:" + std::to_string(closed.port()) + "/x")); }),
        NetError::Kind::cannotConnect);
}

TEST(Http, ExplicitProxyCarriesTheRequest) {
    LocalHub proxy;
    proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("via proxy", "text/plain");
    });
    HttpRequest request = get("http://127.0.0.1:9/model.bin");
    request.proxies = platform::ProxySettings{platform::ProxyEndpoint{"127.0.0.1", proxy.port()}, std::nullopt};
    EXPECT_EQ(platform::performRequest(request).body, "via proxy");
    ASSERT_EQ(proxy.requests().size(), 1u);
    EXPECT_EQ(proxy.requests()[0].header("Host"), "127.0.0.1:9");
}

TEST(Http, DownloadStreamsToTheDestinationWithProgress) {
    LocalHub hub;
    const std::string body = bytes(3 * 1024 * 1024 + 17);
    hub.addFile(kRepo, "big.bin", body);
    ScratchFolder folder;
    const fs::path destination = folder.path() / "big.bin";
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    const auto response = platform::downloadToFile(
        get(hub.baseURL() + LocalHub::filePath(kRepo, "big.bin")), destination,
        [&](std::int64_t received, std::int64_t expected) { reports.emplace_back(received, expected); });
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_TRUE(response.body.empty());
    ASSERT_EQ(fs::file_size(destination), body.size());
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().first, static_cast<std::int64_t>(body.size()));
    EXPECT_EQ(reports.back().second, static_cast<std::int64_t>(body.size()));
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.entryCount(), 1u);  // no temporary file left behind
}

TEST(Http, FailedDownloadsLeaveNothingAtTheDestination) {
    LocalHub hub;
    const std::string body = bytes(512 * 1024);
    hub.addFile(kRepo, "f.bin", body);
    const std::string url = hub.baseURL() + LocalHub::filePath(kRepo, "f.bin");
    ScratchFolder folder;
    const fs::path destination = folder.path() / "f.bin";

    hub.addFault(LocalHub::filePath(kRepo, "f.bin"), [] {
        auto fault = HubFault::truncated(100 * 1024);
        fault.times = 1;
        return fault;
    }());
    EXPECT_EQ(kindOf([&] { platform::downloadToFile(get(url), destination, {}); }), NetError::Kind::other);
    EXPECT_EQ(folder.entryCount(), 0u);

    hub.addFault(LocalHub::filePath(kRepo, "f.bin"), [] {
        auto fault = HubFault::withStatus(503, "busy");
        fault.times = 1;
        return fault;
    }());
    const auto busy = platform::downloadToFile(get(url), destination, {});
    EXPECT_EQ(busy.statusCode, 503);
    EXPECT_EQ(busy.body, "busy");
    EXPECT_EQ(folder.entryCount(), 0u);

    EXPECT_EQ(kindOf([&] { platform::downloadToFile(get(url), destination, {}, {}, std::string(64, '0')); }),
              NetError::Kind::checksumMismatch);
    EXPECT_EQ(folder.entryCount(), 0u);

    const auto throwingProgress = [](std::int64_t, std::int64_t) { throw std::runtime_error("progress failed"); };
    EXPECT_THROW(platform::downloadToFile(get(url), destination, throwingProgress), std::runtime_error);
    EXPECT_EQ(folder.entryCount(), 0u);
}

TEST(Http, DownloadWithMatchingChecksumReplacesTheDestination) {
    LocalHub hub;
    hub.addFile(kRepo, "f.txt", "hello");
    ScratchFolder folder;
    const fs::path destination = folder.path() / "f.txt";
    {
        std::ofstream old(destination);
        old << "old content";
    }
    platform::downloadToFile(get(hub.baseURL() + LocalHub::filePath(kRepo, "f.txt")), destination, {}, {},
                             "2CF24DBA5FB0A30E26E83B2AC5B9E29E1B161E5C1FA7425E73043362938B9824");
    std::ifstream input(destination);
    std::string content((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "hello");
}

TEST(Http, PercentEncodesPathSegments) {
    struct Case {
        std::string input;
        std::string segment;
        std::string path;
    };
    const Case cases[] = {
        {"DIHARD III/ls_eend_dih3_step.json", "DIHARD%20III%2Fls_eend_dih3_step.json",
         "DIHARD%20III/ls_eend_dih3_step.json"},
        {"Sortformer_v2.1.mlmodelc/coremldata.bin", "Sortformer_v2.1.mlmodelc%2Fcoremldata.bin",
         "Sortformer_v2.1.mlmodelc/coremldata.bin"},
        {"a?b#c%d", "a%3Fb%23c%25d", "a%3Fb%23c%25d"},
        {"voices/é~x", "voices%2F%C3%A9~x", "voices/%C3%A9~x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::percentEncodePathSegment(c.input), c.segment);
        EXPECT_EQ(platform::percentEncodePath(c.input), c.path);
    }
}

TEST(Http, RedactsCredentialsFromURLs) {
    EXPECT_EQ(platform::redactedURL("http://user:pw@proxy.local:3128/x"), "http://proxy.local:3128/x");
    EXPECT_EQ(platform::redactedURL("https://hub.example/a@b"), "https://hub.example/a@b");
    EXPECT_EQ(platform::redactedURL("user:pw@proxy.local:3128"), "proxy.local:3128");
    EXPECT_EQ(platform::redactedURL("not a registry"), "not a registry");
}

TEST(Http, AnswersLongerThanTheRequestAcceptsEndTheTransfer) {
    LyingServer server;
    struct Case {
        std::uint64_t total;
        std::optional<std::uint64_t> announced;
        std::optional<std::int64_t> limit;  // none: the default
        bool accepted;
    };
    const Case cases[] = {
        {16 * kMiB, std::nullopt, std::nullopt, true},
        {1 * kGiB, std::nullopt, std::nullopt, false},  // endless, as far as the client can tell
        {1 * kGiB, 1 * kGiB, std::nullopt, false},
        {1000, std::nullopt, 1000, true},
        {1001, 1001, 1000, false},
        {1001, std::nullopt, 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(server.url(c.total, c.announced));
        server.resetCount();
        HttpRequest request = get(server.url(c.total, c.announced));
        if (c.limit) request.maximumBodyBytes = *c.limit;
        if (c.accepted) {
            EXPECT_EQ(platform::performRequest(request).body.size(), c.total);
        } else {
            EXPECT_EQ(kindOf([&] { platform::performRequest(request); }), NetError::Kind::bodyTooLarge);
            EXPECT_LT(server.sent(), 128 * kMiB);
        }
    }

    // A download of unknown size is bounded by the same limit.
    ScratchFolder folder;
    server.resetCount();
    EXPECT_EQ(kindOf([&] { platform::downloadToFile(get(server.url(kGiB, std::nullopt)), folder.path() / "f", {}); }),
              NetError::Kind::bodyTooLarge);
    EXPECT_LT(server.sent(), 128 * kMiB);
    EXPECT_EQ(folder.entryCount(), 0u);
}

TEST(Http, DownloadsWithAnExpectedSizeAcceptOnlyThatLength) {
    LyingServer server;
    struct Case {
        std::uint64_t total;
        std::optional<std::uint64_t> announced;
        std::int64_t expected;
        bool accepted;
    };
    const Case cases[] = {
        {100, 100, 100, true},
        {100, std::nullopt, 100, true},
        {0, 0, 0, true},
        {50, std::nullopt, 100, false},        // cut short, no length to tell
        {1 * kGiB, std::nullopt, 100, false},  // never ends
        {3 * kGiB, 3 * kGiB, 100, false},      // says so at once
        {100, 100, 99, false},
        {100, std::nullopt, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(server.url(c.total, c.announced) + " expecting " + std::to_string(c.expected));
        server.resetCount();
        ScratchFolder folder;
        const fs::path destination = folder.path() / "model.bin";
        const auto download = [&] {
            return platform::downloadToFile(get(server.url(c.total, c.announced)), destination, {}, {}, std::nullopt,
                                            c.expected);
        };
        if (c.accepted) {
            EXPECT_EQ(download().statusCode, 200);
            EXPECT_EQ(fs::file_size(destination), c.total);
            EXPECT_EQ(folder.entryCount(), 1u);
        } else {
            EXPECT_EQ(kindOf(download), NetError::Kind::sizeMismatch);
            EXPECT_LT(server.sent(), 128 * kMiB);
            EXPECT_EQ(folder.entryCount(), 0u);
        }
    }
}

TEST(Http, RedirectedBodiesStayWithTheirOrigin) {
    LocalHub origin;
    LocalHub other;
    std::vector<std::string> bodiesSeen;
    std::mutex mutex;
    for (LocalHub* hub : {&origin, &other}) {
        const auto sink = [&](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            bodiesSeen.push_back(request.body);
            response.set_content("arrived", "text/plain");
        };
        hub->server().Get("/sink", sink);
        hub->server().Post("/sink", sink);
        hub->server().Put("/sink", sink);
    }
    // /move/<status>/<here or away>
    const auto move = [&](const httplib::Request& request, httplib::Response& response) {
        const std::string target = request.matches[2] == "here" ? "/sink" : other.baseURL() + "/sink";
        response.set_redirect(target, std::stoi(request.matches[1]));
    };
    origin.server().Get(R"(/move/(\d+)/(here|away))", move);
    origin.server().Post(R"(/move/(\d+)/(here|away))", move);
    origin.server().Put(R"(/move/(\d+)/(here|away))", move);

    struct Case {
        std::string method;
        std::string body;
        int status;
        std::string where;
        long finalStatus;
        std::vector<std::string> bodiesSeen;
    };
    const Case cases[] = {
        {"POST", "my dictated text", 307, "away", 307, {}},
        {"POST", "my dictated text", 308, "away", 308, {}},
        {"PUT", "my dictated text", 302, "away", 302, {}},
        {"POST", "my dictated text", 307, "here", 200, {"my dictated text"}},
        {"POST", "my dictated text", 308, "here", 200, {"my dictated text"}},
        {"POST", "my dictated text", 303, "away", 200, {""}},  // becomes a GET without the body
        {"POST", "my dictated text", 302, "away", 200, {""}},
        {"GET", "", 307, "away", 200, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status) + " " + c.where);
        bodiesSeen.clear();
        HttpRequest request = get(origin.baseURL() + "/move/" + std::to_string(c.status) + "/" + c.where);
        request.method = c.method;
        request.body = c.body;
        const auto response = platform::performRequest(request);
        EXPECT_EQ(response.statusCode, c.finalStatus);
        std::lock_guard lock(mutex);
        EXPECT_EQ(bodiesSeen, c.bodiesSeen);
    }
}

TEST(Http, DownloadsRemoveTheTemporaryFilesOfProcessesThatNoLongerRun) {
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ::waitpid(ended, nullptr, 0);

    LocalHub hub;
    hub.addFile(kRepo, "f.bin", "payload");
    ScratchFolder folder;
    const std::string uuid = "0F8E3A52-7C41-4D2B-9E6A-1B2C3D4E5F60";
    const std::string ours = ".download-" + std::to_string(::getpid()) + "-" + uuid + ".partial";
    const std::string orphan = ".download-" + std::to_string(ended) + "-" + uuid + ".partial";
    const std::string ownerless = ".download-" + uuid + ".partial";
    const std::string unrelated = ".download-notes.partial";
    for (const auto& name : {ours, orphan, ownerless, unrelated}) std::ofstream(folder.path() / name) << "partial";

    // While it runs, the download's own temporary file names this process.
    bool ownPartialSeen = false;
    platform::downloadToFile(
        get(hub.baseURL() + LocalHub::filePath(kRepo, "f.bin")), folder.path() / "f.bin",
        [&](std::int64_t, std::int64_t) {
            for (const auto& entry : fs::directory_iterator(folder.path())) {
                const std::string name = entry.path().filename().string();
                if (name != ours && name.starts_with(".download-" + std::to_string(::getpid()) + "-"))
                    ownPartialSeen = true;
            }
        });
    EXPECT_TRUE(ownPartialSeen);

    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{ours, unrelated, "f.bin"}));
}

// A server that sends a byte now and then keeps the idle time-out from ever
// firing; the floor on the answer's speed ends it, while an answer that is
// slow but above the floor arrives whole.
TEST(Http, AnswersThatTrickleBelowTheSpeedFloorEnd) {
    struct Case {
        const char* name;
        std::chrono::milliseconds gap;  // between two bytes
        bool ends;
    };
    const std::vector<Case> cases{{"five bytes a second", std::chrono::milliseconds(200), true},
                                  {"twenty bytes a second", std::chrono::milliseconds(50), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LocalHub hub;
        const std::size_t length = c.ends ? 40 : 24;
        hub.server().Get("/trickle", [&](const httplib::Request&, httplib::Response& response) {
            response.set_chunked_content_provider("text/plain", [&](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= length) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(c.gap);
                return sink.write("x", 1);
            });
        });
        HttpRequest request = get(hub.baseURL() + "/trickle");
        request.timeoutSeconds = 2;
        request.lowSpeedWindowSeconds = 1;
        const auto started = std::chrono::steady_clock::now();
        if (!c.ends) {
            EXPECT_EQ(platform::performRequest(request).body, std::string(length, 'x'));
            continue;
        }
        try {
            (void)platform::performRequest(request);
            ADD_FAILURE() << "the trickle was not ended";
        } catch (const NetError& error) {
            EXPECT_EQ(error.kind(), NetError::Kind::timedOut);
            EXPECT_NE(std::string(error.what()).find("fewer than 8 bytes a second over 1 s"), std::string::npos)
                << error.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}
