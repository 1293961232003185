// The update controller against a release feed served on 127.0.0.1, with its
// four-hour timer on virtual time.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "RiloApp/update/AppcastFeed.h"
#include "RiloApp/update/AutoUpdater.h"
#include "RiloApp/update/SoftwareVersion.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;

namespace {

std::string feedListing(const std::vector<std::string>& versions) {
    std::string items;
    for (const auto& version : versions)
        items += "<item><title>Wrenly " + version + "</title><link>https://getwrenly.ai/releases/" + version +
                 "</link><enclosure url=\"https://getwrenly.ai/d/" + version +
                 ".tar.gz\" length=\"1\" type=\"application/octet-stream\" up:version=\"" + version +
                 "\" up:shortVersionString=\"" + version + "\"/></item>";
    return R"(<?xml version="1.0" encoding="utf-8"?><rss version="2.0" xmlns:up="http://example.com/ns"><channel><title>Wrenly</title>)" +
           items + "</channel></rss>";
}

// A release feed that counts its readers and serves whatever it is told.
class LocalFeed {
public:
    LocalFeed() {
        server_.Get("/appcast.xml", [this](const httplib::Request&, httplib::Response& response) {
            ++requests;
            std::lock_guard lock(mutex_);
            response.status = status_;
            if (!endless_) {
                response.set_content(body_, "application/rss+xml");
                return;
            }
            // A feed that never ends, bounded only so that a client which
            // never stops reading cannot keep the test running.
            response.set_chunked_content_provider("application/rss+xml", [this](std::size_t, httplib::DataSink& sink) {
                const std::string chunk = "<rss><channel>" + std::string(64 * 1024, ' ');
                if (bytesSent >= endlessBound) {
                    sink.done();
                    return true;
                }
                if (!sink.write(chunk.data(), chunk.size())) return false;  // the client hung up
                bytesSent += chunk.size();
                return true;
            });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalFeed() {
        server_.stop();
        thread_.join();
    }
    [[nodiscard]] std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/appcast.xml"; }
    void serve(std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        body_ = std::move(body);
        status_ = status;
    }
    void serveEndless() {
        std::lock_guard lock(mutex_);
        endless_ = true;
    }
    std::atomic<int> requests{0};
    std::atomic<std::size_t> bytesSent{0};
    static constexpr std::size_t endlessBound = 256 * 1024 * 1024;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::string body_;
    int status_ = 200;
    bool endless_ = false;
};

class AutoUpdaterTest : public ::testing::Test {
protected:
    AutoUpdaterTest() : updater(scheduler, feed.address(), "1.4.2") {
        subscription = updater.updatePrompt.subscribe([this](const std::optional<UpdatePrompt>& prompt) {
            if (prompt) prompts.push_back(*prompt);
        });
    }

    // Lets the worker finish and delivers its outcome on the "main" thread.
    bool settle(const std::function<bool()>& condition) {
        return testsupport::waitUntil(
            [&] {
                scheduler.runPending();
                return condition();
            },
            testsupport::hangBound(), std::chrono::milliseconds(2));
    }
    UpdatePrompt checkNow() {
        const auto before = prompts.size();
        updater.checkForUpdates();
        EXPECT_TRUE(settle([&] { return prompts.size() > before; }));
        return prompts.empty() ? UpdatePrompt{} : prompts.back();
    }

    LocalFeed feed;
    platform::ManualScheduler scheduler;
    AutoUpdater updater;
    std::vector<UpdatePrompt> prompts;
    platform::Subscription subscription;
};

}  // namespace

TEST(SoftwareVersion, OrdersVersionsAsReleasesAreNumbered) {
    struct Case {
        const char* left;
        const char* right;
        int expected;
    };
    const Case cases[] = {
        {"1.10", "1.9", 1},    {"2.0", "2", 0},       {"2.0.1", "2", 1},    {"1.2b1", "1.2", -1},
        {"1.2b2", "1.2b1", 1}, {"0.1.0", "0.1.0", 0}, {"10", "9.99.99", 1}, {"1.2.3", "1.2.10", -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.left, c.right), c.expected) << c.left << " vs " << c.right;
        EXPECT_EQ(compareVersions(c.right, c.left), -c.expected) << c.right << " vs " << c.left;
    }
}

TEST(AppcastFeed, FindsTheNewestReleaseAndRejectsWhatIsNoFeed) {
    const auto feed = AppcastFeed::parse(
        R"(<rss><channel>
             <item><title>Old</title><x:version>9</x:version><x:shortVersionString>1.9</x:shortVersionString>
               <link>javascript:alert(1)</link></item>
             <item><title>New</title><enclosure url="https://e/x" y:version="12" y:shortVersionString="1.12"/>
               <x:releaseNotesLink>https://getwrenly.ai/notes/1.12</x:releaseNotesLink></item>
             <item><title>No version</title></item>
           </channel></rss>)");
    ASSERT_EQ(feed.items.size(), 2u);
    EXPECT_EQ(feed.items[0].infoURL, std::nullopt);  // not a web page: never offered to the user
    EXPECT_EQ(feed.latest(), (AppcastItem{"12", "1.12", "New", "https://getwrenly.ai/notes/1.12"}));

    for (const char* bad : {"", "not xml at all <", "<html><body>Moved</body></html>",
                            "<rss><channel><item><title>x</title></item></channel></rss>"}) {
        EXPECT_THROW((void)AppcastFeed::parse(bad), AppcastError) << bad;
    }
    // A hostile feed of endlessly nested elements is refused, not parsed into a stack overflow.
    std::string nested;
    for (int i = 0; i < 200000; ++i) nested += "<a>";
    EXPECT_THROW((void)AppcastFeed::parse("<rss><channel>" + nested), AppcastError);
}

TEST(AppcastFeed, HostileFeedsAreRefusedWithTheFeedsOwnError) {
    const auto withNesting = [](int levels) {
        const auto inner = static_cast<std::size_t>(levels - 3);
        std::string open, close;
        for (std::size_t i = 0; i < inner; ++i) open += "<n>", close += "</n>";
        return "<rss><channel><item><v:version>1</v:version>" + open + close + "</item></channel></rss>";
    };
    std::string quotedCloses = "<rss><channel>";
    for (int i = 0; i < 50000; ++i) quotedCloses += R"(<a b="/>">)";
    // Ten levels of ten references each: 10^10 copies once expanded.
    std::string laughs = R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY e0 "lol">)";
    for (int level = 1; level <= 10; ++level) {
        laughs += "<!ENTITY e" + std::to_string(level) + " \"";
        for (int copy = 0; copy < 10; ++copy) laughs += "&e" + std::to_string(level - 1) + ";";
        laughs += "\">";
    }
    laughs += "]><rss><channel><item><title>&e10;</title><v:version>1</v:version></item></channel></rss>";
    const std::string external =
        R"(<?xml version="1.0"?><!DOCTYPE rss [<!ENTITY x SYSTEM "file:///etc/passwd">]>)"
        R"(<rss><channel><item><title>&x;</title><v:version>1</v:version></item></channel></rss>)";
    const std::string declaresEntities =
        "The update feed declares a document type or entities, which are not accepted.";
    const struct {
        std::string label;
        std::string document;
        std::vector<std::string> expected;  // the error text, or a prefix of it when it ends in "..."; none: accepted
    } cases[] = {
        {"64 levels", withNesting(64), {}},
        {"65 levels", withNesting(65), {"The update feed is nested too deeply."}},
        {"50,000 elements whose quoted attributes hold \"/>\"",
         quotedCloses,
         {"The update feed is nested too deeply."}},
        // libxml2 may refuse the expansion itself before the document type reaches the reader.
        {"entities that multiply", laughs, {declaresEntities, "The update feed is not valid XML (line 1: ..."}},
        {"an external entity", external, {declaresEntities}},
        {"larger than 4 MiB",
         "<rss><channel>" + std::string(AppcastFeed::maximumFeedBytes, ' ') + "</channel></rss>",
         {"The update feed is too large."}},
        {"cut short", "<rss><channel><item>", {"The update feed is not valid XML (line 1: ..."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        try {
            EXPECT_EQ(AppcastFeed::parse(c.document).latest().version, "1");
        } catch (const AppcastError& caught) {
            error = caught.what();
        }
        const auto matches = [&](const std::string& expected) {
            return expected.ends_with("...") ? error.starts_with(expected.substr(0, expected.size() - 3))
                                             : error == expected;
        };
        if (c.expected.empty()) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_TRUE(std::any_of(c.expected.begin(), c.expected.end(), matches)) << error;
        }
    }
}

TEST_F(AutoUpdaterTest, AFeedThatNeverEndsIsCutOffAfterFourMebibytes) {
    updater.setup();
    feed.serveEndless();
    const auto prompt = checkNow();
    EXPECT_EQ(prompt.kind, UpdatePrompt::Kind::checkFailed);
    EXPECT_TRUE(prompt.message.starts_with(
        "Wrenly could not check for updates. The update feed could not be reached: The answer from http://"))
        << prompt.message;
    EXPECT_TRUE(prompt.message.ends_with("/appcast.xml is longer than 4194304 bytes.")) << prompt.message;
    EXPECT_LT(feed.bytesSent, LocalFeed::endlessBound / 4);
}

TEST_F(AutoUpdaterTest, BeforeSetupNothingChecksButTheRequestTimeIsKept) {
    EXPECT_FALSE(updater.canCheckForUpdates.get());
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
    updater.setAutomaticallyChecksForUpdates(false);  // no updater yet: no effect
    updater.checkForUpdates();
    EXPECT_EQ(updater.lastUpdateCheck.get(), scheduler.clock().now());
    scheduler.advance(platform::Seconds(3 * AutoUpdater::checkInterval));
    EXPECT_EQ(feed.requests, 0);

    updater.setup();
    EXPECT_TRUE(updater.canCheckForUpdates.get());
    EXPECT_TRUE(updater.automaticallyChecksForUpdates());
}

TEST_F(AutoUpdaterTest, TellsTheUserWhatAManualCheckFound) {
    updater.setup();

    feed.serve(feedListing({"1.3", "1.5.0", "1.4.9"}));
    auto prompt = checkNow();
    EXPECT_EQ(prompt.kind, UpdatePrompt::Kind::updateAvailable);
    EXPECT_EQ(prompt.latestVersion, "1.5.0");
    EXPECT_EQ(prompt.infoURL, "https://getwrenly.ai/releases/1.5.0");
    EXPECT_TRUE(prompt.userInitiated);
    EXPECT_NE(prompt.message.find("1.5.0"), std::string::npos);

    for (const auto& listing : {std::vector<std::string>{"1.4.2"}, std::vector<std::string>{"1.0", "1.4.1"}}) {
        feed.serve(feedListing(listing));
        prompt = checkNow();
        EXPECT_EQ(prompt.kind, UpdatePrompt::Kind::upToDate) << listing.back();
        EXPECT_EQ(prompt.title, "You're up to date!");
    }

    feed.serve("<html>Not here</html>");
    prompt = checkNow();
    EXPECT_EQ(prompt.kind, UpdatePrompt::Kind::checkFailed);
    EXPECT_EQ(prompt.message, "Wrenly could not check for updates. The update feed is not an RSS feed with a channel.");

    feed.serve("gone", 404);
    prompt = checkNow();
    EXPECT_EQ(prompt.kind, UpdatePrompt::Kind::checkFailed);
    EXPECT_EQ(prompt.message, "Wrenly could not check for updates. The update feed answered with HTTP status 404.");
    EXPECT_EQ(feed.requests, 5);
}

TEST_F(AutoUpdaterTest, ChecksEveryFourHoursAndSpeaksUpOnlyForANewRelease) {
    feed.serve(feedListing({"1.4.2"}));
    updater.setup();
    scheduler.advance(platform::Seconds(AutoUpdater::checkInterval - 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(feed.requests, 0);

    scheduler.advance(platform::Seconds(1));
    // Wait for the worker to post its outcome beside the timer, then deliver it.
    testsupport::waitUntil([&] { return scheduler.pendingTimers() >= 2; }, testsupport::hangBound(),
                           std::chrono::milliseconds(2));
    ASSERT_EQ(scheduler.pendingTimers(), 2u);
    scheduler.runPending();
    EXPECT_EQ(feed.requests, 1);
    EXPECT_TRUE(prompts.empty());  // up to date: a scheduled check stays quiet

    feed.serve(feedListing({"2.0"}));
    scheduler.advance(platform::Seconds(AutoUpdater::checkInterval));
    ASSERT_TRUE(settle([&] { return prompts.size() == 1; }));
    EXPECT_EQ(prompts[0].kind, UpdatePrompt::Kind::updateAvailable);
    EXPECT_FALSE(prompts[0].userInitiated);
    EXPECT_EQ(feed.requests, 2);

    updater.setAutomaticallyChecksForUpdates(false);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
    scheduler.advance(platform::Seconds(3 * AutoUpdater::checkInterval));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(feed.requests, 2);
}
