// The platform foundation without Qt: identifiers, published values,
// notifications, the manual scheduler, folders, temporary files, secrets and
// the reader of outside JSON.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/BoundedJson.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/ManualScheduler.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Redaction.h"
#include "platform/foundation/SecretStore.h"
#include "platform/foundation/TimerLegs.h"
#include "platform/foundation/Utf8.h"
#include "platform/foundation/Uuid.h"
#include "tests/support/ScratchFolder.h"

using namespace platform;
namespace fs = std::filesystem;

TEST(Uuid, CanonicalUpperCaseVersion4TextRoundTrips) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const Uuid id;
        const auto text = id.uuidString();
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
        for (char c : text) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'A' && c <= 'F')) << text;
        EXPECT_EQ(Uuid::fromString(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(Uuid::fromString("0f8fad5b-d9cb-469f-a165-70867728950e")->uuidString(),
              "0F8FAD5B-D9CB-469F-A165-70867728950E");
    for (const char* bad : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5bxd9cb-469f-a165-70867728950e",
                            "0f8fad5b-d9cb-469f-a165-70867728950g"})
        EXPECT_FALSE(Uuid::fromString(bad)) << bad;
}

TEST(Published, NewSubscriberGetsCurrentValueAndEveryAssignmentNotifies) {
    Published<int> value(3);
    std::vector<int> seen;
    auto subscription = value.subscribe([&](const int& v) { seen.push_back(v); });
    value = 4;
    value = 4;  // unchanged values notify too
    EXPECT_EQ(seen, (std::vector<int>{3, 4, 4}));
    subscription.cancel();
    value = 5;
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(value.get(), 5);
}

TEST(Published, SubscriptionOutlivingThePublisherIsHarmless) {
    Subscription subscription;
    {
        Published<std::string> text("a");
        subscription = text.subscribe([](const std::string&) {});
    }
    subscription.cancel();
}

TEST(NotificationCenter, DeliversOnlyMatchingNamesUntilTheObservationEnds) {
    NotificationCenter center;
    std::vector<UserInfo> received;
    auto observation =
        center.addObserver("riloDictationStateChanged", [&](const Notification& n) { received.push_back(n.userInfo); });
    center.post("riloDictationStateChanged", {{"state", "recording"}, {"mode", "dictation"}});
    center.post("wrenlyRequiresAuth");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].at("state"), "recording");
    observation.cancel();
    center.post("riloDictationStateChanged");
    EXPECT_EQ(received.size(), 1u);
}

TEST(ManualScheduler, RunsTimersInDueOrderAsVirtualTimeAdvances) {
    ManualScheduler scheduler;
    std::vector<std::string> log;
    const auto start = scheduler.clock().now();
    auto late = scheduler.after(Seconds(2.0), [&] { log.push_back("late"); });
    auto early = scheduler.after(Seconds(0.5), [&] { log.push_back("early"); });
    auto cancelled = scheduler.after(Seconds(1.0), [&] { log.push_back("cancelled"); });
    auto repeating = scheduler.every(Seconds(0.75), [&] {
        log.push_back("tick@" + std::to_string(std::chrono::duration<double>(scheduler.clock().now() - start).count()));
    });
    cancelled.cancel();
    scheduler.advance(Seconds(1.9));
    EXPECT_EQ(log, (std::vector<std::string>{"early", "tick@0.750000", "tick@1.500000"}));
    scheduler.advance(Seconds(0.1));
    EXPECT_EQ(log.back(), "late");
    repeating.cancel();
    scheduler.advance(Seconds(10));
    EXPECT_EQ(log.size(), 4u);
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(scheduler.clock().now() - start).count(), 12.0);
}

TEST(TimerLegs, LongDelaysAreArmedInLegsThatAddUpToTheDelay) {
    using std::chrono::milliseconds;
    constexpr std::int64_t longest = TimerLegs::kLongestQtLeg.count();
    constexpr std::int64_t thirtyDays = 30LL * 24 * 3600 * 1000;
    struct Case {
        double seconds;
        milliseconds longestLeg;
        std::vector<std::int64_t> legs;
    };
    const Case cases[] = {
        {0.0, TimerLegs::kLongestQtLeg, {0}},
        {-5.0, TimerLegs::kLongestQtLeg, {0}},
        {NAN, TimerLegs::kLongestQtLeg, {0}},
        {0.0104, TimerLegs::kLongestQtLeg, {10}},
        {0.010, milliseconds(4), {4, 4, 2}},
        {30.0 * 24 * 3600, TimerLegs::kLongestQtLeg, {longest, thirtyDays - longest}},
        {static_cast<double>(longest) / 1000.0, TimerLegs::kLongestQtLeg, {longest}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        TimerLegs legs(Seconds(c.seconds), c.longestLeg);
        EXPECT_EQ(legs.fitsOneLeg(), c.legs.size() == 1);
        for (int period = 0; period < 2; ++period) {  // a repeating timer's periods are alike
            std::vector<std::int64_t> armed{legs.nextLeg().count()};
            while (!legs.finishLeg()) armed.push_back(legs.nextLeg().count());
            EXPECT_EQ(armed, c.legs);
            legs.restart();
        }
    }
    // An endless delay is armed for the longest leg over and over.
    TimerLegs endless{Seconds{INFINITY}};
    EXPECT_EQ(endless.nextLeg(), TimerLegs::kLongestQtLeg);
    EXPECT_FALSE(endless.finishLeg());
    EXPECT_EQ(endless.nextLeg(), TimerLegs::kLongestQtLeg);
}

TEST(ManualScheduler, PostedWorkRunsInOrderAndTimerDroppedWithItsHandle) {
    ManualScheduler scheduler;
    std::vector<int> order;
    scheduler.post([&] { order.push_back(1); });
    scheduler.post([&] { order.push_back(2); });
    {
        auto dropped = scheduler.after(Seconds(0), [&] { order.push_back(99); });
    }
    scheduler.runPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Paths, XdgVariablesDecideFoldersAndRelativeValuesAreIgnored) {
    const char* savedData = std::getenv("XDG_DATA_HOME");
    const std::string saved = savedData ? savedData : "";
    setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(applicationSupportDirectory(), fs::path("/srv/data"));
    setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(applicationSupportDirectory(), homeDirectory() / ".local" / "share");
    if (savedData)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST(Paths, TemporaryFileIsPrivateExclusiveAndRemoved) {
    fs::path path;
    {
        TemporaryFile file("wrenly-test-", ".raw");
        path = file.path();
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_THROW((void)createExclusiveFile(path), std::system_error);
    }
    EXPECT_FALSE(fs::exists(path));

    const fs::path folder = temporaryDirectory() / ("wrenly-private-" + Uuid().uuidString()) / "a" / "b";
    createPrivateDirectories(folder);
    struct stat info {};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const fs::path blocked = folder / "file";
    {
        platform::TemporaryFile file("x", "", folder);
        file.keep();
        fs::rename(file.path(), blocked);
    }
    EXPECT_THROW(createPrivateDirectories(blocked / "below"), fs::filesystem_error);
    EXPECT_THROW(createPrivateDirectories(blocked), fs::filesystem_error);
    fs::remove_all(folder.parent_path().parent_path());
}

TEST(FileContents, ReadIfReadableGivesTheWholeFileOrNothingAndNeverThrows) {
    // Longer than one read, with bytes a text read would stop at.
    std::string bytes(10'000, 'x');
    bytes[5] = '\0';
    bytes[9'999] = '\n';
    TemporaryFile file("wrenly-read-", ".bin");
    {
        std::FILE* out = std::fopen(file.path().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
        std::fclose(out);
    }
    EXPECT_EQ(readFileIfReadable(file.path()), std::optional<std::string>(bytes));

    // A /proc file reports no size but has content.
    const auto status = readFileIfReadable("/proc/self/status");
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->rfind("Name:", 0), 0u);

    EXPECT_EQ(readFileIfReadable(file.path().string() + "-missing"), std::nullopt);
    // A folder opens, and then its read fails, as a /proc file of a process
    // that ends during the read does.
    EXPECT_EQ(readFileIfReadable(file.path().parent_path()), std::nullopt);
}

TEST(SecretStore, InMemoryStoreSavesReplacesAndRemoves) {
    InMemorySecretStore store;
    EXPECT_FALSE(store.load("token"));
    store.save("token", "a");
    store.save("token", "b");
    EXPECT_EQ(store.load("token"), "b");
    store.remove("token");
    store.remove("token");
    EXPECT_FALSE(store.load("token"));
}

TEST(SecretStore, DesktopStoreRoundTripsThroughTheSecretService) {
    // scripts/test runs the suite with an unlocked keyring on the session bus.
    auto store = makeDesktopSecretStore("ai.getwrenly.wrenly.tests");
    ASSERT_TRUE(store->persistent()) << "no Secret Service on the session bus";
    EXPECT_EQ(store->unreachableBecause(), "");
    const std::string key = "probe-" + Uuid().uuidString();
    store->save(key, "s3cr3t");
    EXPECT_EQ(store->load(key), "s3cr3t");
    store->remove(key);
    EXPECT_FALSE(store->load(key));
}

// Reaching the Secret Service takes round trips on the session bus; a store
// that is made but not used yet (the application makes one while it starts)
// must not wait for them.
TEST(SecretStore, DesktopStoreAsksTheBusOnlyWhenASecretIsFirstWanted) {
    // A session bus that counts who connects and hangs up on them at once.
    const testsupport::ScratchFolder scratch("wrenly-bus");
    const std::string path = (scratch.path() / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    std::atomic<int> connections = 0;
    std::jthread bus([&](std::stop_token stop) {
        while (!stop.stop_requested()) {
            pollfd waiting{listener, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            if (const int client = ::accept(listener, nullptr, nullptr); client >= 0) {
                ++connections;
                ::close(client);
            }
        }
    });
    const char* previous = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string restored = previous ? previous : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

    auto store = makeDesktopSecretStore("ai.getwrenly.wrenly.tests");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(connections, 0) << "the store asked the bus when it was made";
    EXPECT_FALSE(store->persistent()) << "a bus that hangs up leaves secrets in memory";
    EXPECT_GE(connections, 1);
    // Why, for the start to tell the user; the bus's own words follow.
    const std::string why = store->unreachableBecause();
    EXPECT_EQ(why.rfind("Secret Service unreachable: ", 0), 0u) << why;
    EXPECT_GT(why.size(), std::string("Secret Service unreachable: ").size()) << why;

    bus.request_stop();
    bus.join();
    ::close(listener);
    if (previous)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", restored.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

TEST(Utf8, AcceptsWellFormedTextOnly) {
    const struct {
        std::string text;
        bool valid;
    } cases[] = {{"", true},
                 {"plain", true},
                 {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA4", true},
                 {"\xC3", false},               // cut short
                 {"\x80", false},               // stray continuation byte
                 {"\xC0\xAF", false},           // overlong "/"
                 {"\xED\xA0\x80", false},       // surrogate
                 {"\xF4\x90\x80\x80", false}};  // beyond U+10FFFF
    for (const auto& c : cases) EXPECT_EQ(platform::isValidUTF8(c.text), c.valid) << testing::PrintToString(c.text);
}

TEST(Utf8, FindsTheOffsetOfTheFirstBadSequence) {
    const struct {
        std::string text;
        std::optional<std::size_t> offset;
    } cases[] = {{"caf\xC3\xA9", std::nullopt},
                 {"ab\xC3", 2},               // cut short by the end
                 {"caf\xC3\xA9 \x80x", 6},    // stray continuation after good text
                 {"\xE2\x80(x\xFF", 0},       // broken sequence before a later bad byte
                 {"ok\xF4\x90\x80\x80", 2}};  // beyond U+10FFFF
    for (const auto& c : cases)
        EXPECT_EQ(platform::firstInvalidUTF8Offset(c.text), c.offset) << testing::PrintToString(c.text);
}

namespace {

std::string nestedArrays(int levels, const std::string& inner = "") {
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
}

std::string nestedObjects(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += R"({"k":)";
    return text + "1" + std::string(static_cast<std::size_t>(levels), '}');
}

}  // namespace

TEST(BoundedJson, RefusesDeepNestingAndOutOfRangeNumbersWithTheLibrarysOwnErrors) {
    enum class Outcome { value, parseError, outOfRange };
    const struct {
        std::string label;
        std::string text;
        Outcome outcome;
    } cases[] = {
        {"64 arrays", nestedArrays(64), Outcome::value},
        {"65 arrays", nestedArrays(65), Outcome::outOfRange},
        {"64 objects", nestedObjects(64), Outcome::value},
        {"65 objects", nestedObjects(65), Outcome::outOfRange},
        {"mixed, 65 levels", "{\"a\":" + nestedArrays(64) + "}", Outcome::outOfRange},
        {"brackets inside strings", nestedArrays(63, R"(["[[[[{{{{\"]]]]"])"), Outcome::value},
        {"300,000 arrays", nestedArrays(300000), Outcome::outOfRange},
        {"300,000 objects", nestedObjects(300000), Outcome::outOfRange},
        {"300,000 unclosed", std::string(300000, '['), Outcome::outOfRange},
        {"1e309", R"({"size": 1e309})", Outcome::outOfRange},
        {"-1e309", "[-1e309]", Outcome::outOfRange},
        {"no JSON", "{not json", Outcome::parseError},
        {"empty", "", Outcome::parseError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Outcome outcome = Outcome::value;
        try {
            (void)platform::parseJson(c.text);
        } catch (const nlohmann::json::parse_error&) {
            outcome = Outcome::parseError;
        } catch (const nlohmann::json::out_of_range&) {
            outcome = Outcome::outOfRange;
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(platform::parseJsonOrDiscarded(c.text).is_discarded(), c.outcome != Outcome::value);
    }
    EXPECT_EQ(platform::parseJson(nestedArrays(3, "7")), nlohmann::json::parse("[[[7]]]"));
}

TEST(Redaction, RemovesBearerCredentialsAndTheGivenSecretsOnly) {
    const std::vector<std::string> secrets = {"access-7f3a9c", "refresh-b81e22", "short"};
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Bearer eyJhbGciOi.J9x-Y_z+/== rejected", "Bearer <redacted> rejected"},
        {"authorization: bearer\tabc123 and BEARER xyz", "authorization: bearer\t<redacted> and BEARER <redacted>"},
        {"token access-7f3a9c expired; refresh with refresh-b81e22",
         "token <redacted> expired; refresh with <redacted>"},
        {"access-7f3a9caccess-7f3a9c", "<redacted><redacted>"},
        {"Bearer access-7f3a9c!", "Bearer <redacted>!"},
        {"a short secret stays: short", "a short secret stays: short"},
        {"the bearer, Bearers and Bearer", "the bearer, Bearers and Bearer"},
        {"sub-bearer xyz", "sub-bearer xyz"},
        // Passwords in addresses; the user name stays where it can be told apart.
        {"GET https://ann:s3cret@api.example.com/x failed", "GET https://ann:***@api.example.com/x failed"},
        {"is \"https://:s3cret@h\", which", "is \"https://***@h\", which"},
        {"proxy http://u:p@ss@127.0.0.1:3128 and wss://b:c@d?e", "proxy http://***@127.0.0.1:3128 and wss://b:***@d?e"},
        {"https://ann@h/x, https://hub.example/a@b, mailto:a@b",
         "https://ann@h/x, https://hub.example/a@b, mailto:a@b"},
        // Characters an address should not hold are still typed into passwords.
        {"fetch https://bob:se|cret@cal.example/x, https://bob:p{w}d@c, https://bob:a^b`c\\d@c",
         "fetch https://bob:***@cal.example/x, https://bob:***@c, https://bob:***@c"},
        {"fetch https://bob:it's@cal.example/x failed", "fetch https://bob:***@cal.example/x failed"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::redactCredentials(c.text, secrets), c.expected) << c.text;
}
