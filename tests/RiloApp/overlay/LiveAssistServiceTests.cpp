// The live-assist service on virtual time, with the real web-service client
// (through the application state's port) against the local web service and a
// scripted meeting manager; its log lines land in a scratch home's debug log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "ClientFixture.h"
#include "RiloApp/overlay/LiveAssistService.h"
#include "RiloApp/state/RiloAPIClientAdapter.h"
#include "core/DebugLog.h"
#include "core/UnicodeText.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf8.h"
#include "tests/RiloApp/state/Fakes.h"
#include "tests/RiloApp/state/RealTimeLoop.h"

namespace rilo {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ScriptedAnswer;
using Phase = MeetingPhase;

const std::string endpoint = "/api/live-assist";

// Each test runs in its own process: pointing HOME at a scratch folder before
// the first log line moves the debug log there for the whole process.
struct ScratchHome {
    fs::path folder = platform::temporaryDirectory() / ("wrenly-home-" + platform::Uuid().uuidString());
    ScratchHome() {
        fs::create_directories(folder);
        ::setenv("HOME", folder.c_str(), 1);
    }
    ~ScratchHome() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void startAFreshDebugLog() {
    static ScratchHome home;
    std::ofstream(debugLogPath(), std::ios::trunc);
}

nlohmann::json answer(const std::string& type, const std::string& content, double confidence = 0.9,
                      const std::string& source = "kb") {
    return {{"type", type}, {"content", content}, {"confidence", confidence}, {"source", source}};
}

using Arrange = std::function<void(testsupport::ClientFixture&)>;

struct LiveAssistFixture {
    testsupport::ClientFixture web;
    std::unique_ptr<RiloAPIClientAdapter> port;
    testsupport::FakeMeetingManager meetings;
    testsupport::ManualTaskRunner* runner = nullptr;
    std::unique_ptr<LiveAssistService> service;

    // `threads`: requests run on real threads instead of when the test settles.
    // `arrange` scripts the web service; without it every request is answered
    // with one actionable suggestion.
    explicit LiveAssistFixture(bool threads = false, const Arrange& arrange = {}) {
        startAFreshDebugLog();
        web.signIn();
        if (arrange)
            arrange(web);
        else
            web.service.script("POST", endpoint, {ScriptedAnswer::json(200, answer("answer", "Offer the pilot"))});
        port = std::make_unique<RiloAPIClientAdapter>(*web.client);
        std::unique_ptr<TaskRunner> owned;
        if (!threads) {
            auto manual = std::make_unique<testsupport::ManualTaskRunner>();
            runner = manual.get();
            owned = std::move(manual);
        }
        service = std::make_unique<LiveAssistService>(meetings, *port, web.scheduler, std::move(owned));
        settle();
    }

    // Runs the main queue and the requests it starts until both are idle.
    void settle() {
        for (;;) {
            web.scheduler.runPending();
            if (!runner || !runner->runAll()) break;
        }
    }
    // Moves virtual time on in tenths of a second; requests take no time.
    void wait(double seconds) {
        for (int step = 0; step < static_cast<int>(seconds * 10 + 0.5); ++step) {
            web.scheduler.advance(platform::Seconds(0.1));
            settle();
        }
    }
    void phase(Phase value) {
        meetings.phase_ = value;
        settle();
    }
    void say(const std::string& transcript) {
        meetings.transcript_ = transcript;
        settle();
    }
    [[nodiscard]] std::vector<testsupport::RecordedRequest> requests() const {
        return web.service.requests("POST", endpoint);
    }
    [[nodiscard]] std::vector<std::string> sentTranscripts() const {
        std::vector<std::string> sent;
        for (const auto& request : requests()) sent.push_back(request.json().value("transcript", ""));
        return sent;
    }
    // The "[LiveAssist]" lines of the debug log, without their time stamps.
    [[nodiscard]] static std::vector<std::string> logLines(const std::string& containing = "[LiveAssist]") {
        std::ifstream file(debugLogPath());
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) {
            const auto tag = line.find("] [LiveAssist]");
            if (tag != std::string::npos && line.find(containing) != std::string::npos)
                lines.push_back(line.substr(tag + 2));
        }
        return lines;
    }
};

std::string words(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += " w" + std::to_string(i);
    return text;
}

TEST(LiveAssistWordCount, SplitsAtBlanksOnly) {
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"", 0}, {"   ", 0}, {"one", 1}, {"  one  two ", 2}, {"You: hi\nThem: yo", 3}, {"a\tb\u00a0c", 1},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(liveAssistWordCount(text), expected) << text;
}

TEST(LiveAssistItem, LabelsAndSymbolsFollowExactValues) {
    struct Case {
        std::string value;
        std::string typeLabel, typeIcon, sourceLabel, sourceIcon;
    };
    const std::vector<Case> cases{
        {"answer", "Suggested Answer", "lightbulb.fill", "AI", "sparkles"},
        {"competitor", "Competitor Mention", "flag.fill", "AI", "sparkles"},
        {"objection", "Objection", "exclamationmark.triangle.fill", "AI", "sparkles"},
        {"suggestion", "Suggestion", "arrow.right.circle.fill", "AI", "sparkles"},
        {"kb", "Note", "info.circle.fill", "Knowledge Base", "book.closed.fill"},
        {"web", "Note", "info.circle.fill", "General AI", "globe"},
        {"Answer", "Note", "info.circle.fill", "AI", "sparkles"},
        {"KB", "Note", "info.circle.fill", "AI", "sparkles"},
    };
    for (const auto& c : cases) {
        const LiveAssistItem item(c.value, "text", 0.5, c.value, {});
        EXPECT_EQ(item.typeLabel(), c.typeLabel) << c.value;
        EXPECT_EQ(item.typeIcon(), c.typeIcon) << c.value;
        EXPECT_EQ(item.sourceLabel(), c.sourceLabel) << c.value;
        EXPECT_EQ(item.sourceIcon(), c.sourceIcon) << c.value;
    }
    EXPECT_NE(LiveAssistItem("a", "b", 1, "c", {}).id, LiveAssistItem("a", "b", 1, "c", {}).id);
}

TEST(LiveAssistService, WordAndTimeTriggersDebounceTheirCalls) {
    LiveAssistFixture f;
    EXPECT_THAT(f.logLines(), ElementsAre("[LiveAssist] Phase changed to idle, shouldBeActive=false, isLoggedIn=true"));
    f.say("You:" + words(0, 2));  // inactive: kept, not sent
    f.phase(Phase::recording);
    EXPECT_TRUE(f.service->isActive().get());

    // The meeting's first update triggers on any word, 0.8 s later.
    f.say("You: w0");
    f.wait(0.7);
    EXPECT_TRUE(f.requests().empty());
    f.wait(0.1);
    ASSERT_EQ(f.requests().size(), 1u);

    // One or two new words within 6 s do not trigger; a third does.
    f.say("You: w0" + words(1, 1));
    f.say("You: w0" + words(1, 2));
    f.wait(1);
    EXPECT_EQ(f.requests().size(), 1u);
    f.say("You: w0" + words(1, 3));
    f.wait(1);
    EXPECT_EQ(f.requests().size(), 2u);

    // After 6 s one new word is enough.
    f.wait(6);
    f.say("You: w0" + words(1, 4));
    f.wait(1);
    ASSERT_EQ(f.requests().size(), 3u);

    // A burst of triggering updates makes one call 0.8 s after the last.
    for (int i = 0; i < 5; ++i) {
        f.say("You: w0" + words(1, 7 + 3 * i));
        f.wait(0.5);
    }
    f.wait(0.2);
    EXPECT_EQ(f.requests().size(), 3u);
    f.wait(0.1);
    ASSERT_EQ(f.requests().size(), 4u);
    EXPECT_EQ(f.sentTranscripts().back(), "You: w0" + words(1, 19));

    EXPECT_THAT(f.logLines("trigger"),
                ElementsAre(HasSubstr("Transcript trigger: +2 words, 63"),
                            "[LiveAssist] Transcript trigger: +3 words, 1.0s elapsed, total=5",
                            "[LiveAssist] Transcript trigger: +1 words, 6.2s elapsed, total=6",
                            "[LiveAssist] Transcript trigger: +3 words, 0.2s elapsed, total=9",
                            "[LiveAssist] Transcript trigger: +6 words, 0.7s elapsed, total=12",
                            "[LiveAssist] Transcript trigger: +9 words, 1.2s elapsed, total=15",
                            "[LiveAssist] Transcript trigger: +12 words, 1.7s elapsed, total=18",
                            "[LiveAssist] Transcript trigger: +15 words, 2.2s elapsed, total=21"));
}

TEST(LiveAssistService, OneNewWordTriggersFromExactlySixSecondsAfterTheLastCall) {
    for (const auto& [elapsed, calls] : {std::pair{5.9, 1u}, std::pair{6.0, 2u}, std::pair{6.1, 2u}}) {
        LiveAssistFixture f;
        f.phase(Phase::recording);
        f.say("You: w0");
        f.wait(0.8);
        ASSERT_EQ(f.requests().size(), 1u);
        f.wait(elapsed);
        f.say("You: w0 w1");
        f.wait(0.8);
        EXPECT_EQ(f.requests().size(), calls) << elapsed << " s after the last call";
    }
}

TEST(LiveAssistService, SignedOutUpdatesAreSkippedAndNothingIsSent) {
    LiveAssistFixture f;
    f.web.client->logout();
    f.say("You: before the meeting");
    f.phase(Phase::recording);
    f.say("You: one two three");
    f.say("You: one two three four five six");
    f.wait(16);
    EXPECT_TRUE(f.requests().empty());
    EXPECT_FALSE(f.service->isLoading().get());
    EXPECT_EQ(f.logLines("Skipping").size(), 3u);
    for (const auto& line : f.logLines("Skipping")) EXPECT_EQ(line, "[LiveAssist] Skipping — not logged in");
}

TEST(LiveAssistService, SendsTheTranscriptTailWithTitleAndParticipants) {
    // Three thousand characters of several bytes each, some of several code points.
    const std::vector<std::string> fragments{"\u65e5", "e\u0301", " ", "\U0001F44D\U0001F3FD", "\u00fc"};
    std::string transcript = "You: ";
    for (int i = 0; transcript.size() < 20000 && unicode_text::characterCount(transcript) < 3000; ++i)
        transcript += fragments[static_cast<std::size_t>(i) % fragments.size()];
    ASSERT_EQ(unicode_text::characterCount(transcript), 3000u);

    using Event = MeetingManagerProtocol::DetectedEvent;
    struct Case {
        std::optional<Event> event;
        std::optional<std::string> app;
        std::optional<std::string> title;  // none: no "meetingTitle" member
        std::optional<std::vector<std::string>> participants;
    };
    const std::vector<Case> cases{
        {Event{"Design review", {}, {"Ada", "Bo"}}, "Zoom", "Design review", std::vector<std::string>{"Ada", "Bo"}},
        {Event{"Standup", {}, {}}, std::nullopt, "Standup", std::nullopt},
        {std::nullopt, "Zoom", "Zoom Call", std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        LiveAssistFixture f;
        f.meetings.event = c.event;
        f.meetings.app = c.app;
        f.phase(Phase::recording);
        f.say(transcript);
        f.wait(1);
        ASSERT_EQ(f.requests().size(), 1u);
        const auto body = f.requests()[0].json();
        const std::string sent = body.value("transcript", "");
        EXPECT_TRUE(platform::isValidUTF8(sent));
        EXPECT_EQ(unicode_text::characterCount(sent), 1200u);
        EXPECT_TRUE(transcript.ends_with(sent));
        EXPECT_EQ(body.value("allowWebSearch", false), true);
        EXPECT_EQ(body.contains("meetingTitle"), c.title.has_value());
        if (c.title) {
            EXPECT_EQ(body["meetingTitle"], *c.title);
        }
        EXPECT_EQ(body.contains("participants"), c.participants.has_value());
        if (c.participants) {
            EXPECT_EQ(body["participants"].get<std::vector<std::string>>(), *c.participants);
        }
        EXPECT_THAT(f.logLines("Calling"),
                    ElementsAre("[LiveAssist] Calling API with 1200 chars, title=" + c.title.value_or("nil")));
    }
}

TEST(LiveAssistService, PeriodicCheckResendsTheSameTranscriptOnceTwelveSecondsPassed) {
    LiveAssistFixture f;
    f.phase(Phase::recording);
    f.wait(4.2);
    f.say("You: hello there");  // sent at 5.0 s
    f.say("");                  // an emptied transcript never replaces the one kept
    f.wait(11);                 // the check at 15 s finds only 10 s since that call
    EXPECT_EQ(f.requests().size(), 1u);
    f.wait(15);  // 30 s
    EXPECT_EQ(f.requests().size(), 2u);
    f.wait(15);  // 45 s
    EXPECT_THAT(f.sentTranscripts(), ElementsAre("You: hello there", "You: hello there", "You: hello there"));
    EXPECT_THAT(f.logLines("Periodic"), ElementsAre("[LiveAssist] Periodic trigger — 25s since last call",
                                                    "[LiveAssist] Periodic trigger — 15s since last call"));

    // Leaving the recording ends the loop.
    f.phase(Phase::processing);
    f.wait(31);
    EXPECT_EQ(f.requests().size(), 3u);
}

TEST(LiveAssistService, ANewMeetingStartsFromItsOwnTranscript) {
    LiveAssistFixture f;
    f.phase(Phase::recording);
    f.say("You:" + words(0, 40));
    f.wait(1);
    f.phase(Phase::processing);
    f.phase(Phase::idle);

    // The next meeting's short transcript triggers at once, and no check
    // resends the last meeting's text under the new title.
    f.meetings.event = MeetingManagerProtocol::DetectedEvent{"Retro", {}, {}};
    f.phase(Phase::recording);
    f.wait(14);
    f.say("Them: hi all");
    f.wait(16.5);
    EXPECT_THAT(f.sentTranscripts(), ElementsAre("You:" + words(0, 40), "Them: hi all", "Them: hi all"));
    // Items outlive their meeting.
    EXPECT_EQ(f.service->items().get().size(), 3u);
}

TEST(LiveAssistService, KeepsTheTenNewestActionableAnswers) {
    std::vector<ScriptedAnswer> answers;
    for (int i = 1; i <= 12; ++i) answers.push_back(ScriptedAnswer::json(200, answer("answer", std::to_string(i))));
    answers.push_back(ScriptedAnswer::json(200, answer("idle", "Nothing to add", 0.9)));
    answers.push_back(ScriptedAnswer::json(200, answer("answer", " \n\t ", 0.9)));
    answers.push_back(ScriptedAnswer::json(200, answer("answer", "Unsure", 0.1)));
    answers.push_back(ScriptedAnswer::json(200, answer("Objection", std::string(150, 'x'), 1.0, "ai")));
    answers.push_back(ScriptedAnswer::json(200, answer("pricing", "Quote the list price", 0.85, "web")));
    LiveAssistFixture f(false, [&](testsupport::ClientFixture& c) { c.service.script("POST", endpoint, answers); });

    f.phase(Phase::recording);
    for (int i = 0; i < 17; ++i) {
        f.say("You:" + words(0, 3 * (i + 1)));
        f.wait(1);
    }
    ASSERT_EQ(f.requests().size(), 17u);
    std::vector<std::string> contents;
    for (const auto& item : f.service->items().get()) contents.push_back(item.content);
    EXPECT_THAT(contents,
                ElementsAre("Quote the list price", std::string(150, 'x'), "12", "11", "10", "9", "8", "7", "6", "5"));
    const auto items = f.service->items().get();
    EXPECT_EQ(items[1].typeLabel(), "Note");
    EXPECT_EQ(items[1].typeIcon(), "info.circle.fill");
    EXPECT_EQ(items[0].sourceLabel(), "General AI");

    EXPECT_THAT(f.logLines("Response idle"),
                ElementsAre("[LiveAssist] Response idle (type=idle, confidence=0.9) in 0.0s",
                            "[LiveAssist] Response idle (type=answer, confidence=0.9) in 0.0s",
                            "[LiveAssist] Response idle (type=answer, confidence=0.1) in 0.0s"));
    const auto got = f.logLines("Got");
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[12], "[LiveAssist] Got [Objection] source=ai confidence=1.0 in 0.0s: " + std::string(100, 'x'));
    EXPECT_EQ(got[13], "[LiveAssist] Got [pricing] source=web confidence=0.85 in 0.0s: Quote the list price");

    // Dismissing one keeps the others in order; clearing empties the list and
    // lets the next update trigger on any word.
    f.service->dismissItem(items[1].id);
    ASSERT_EQ(f.service->items().get().size(), 9u);
    EXPECT_EQ(f.service->items().get()[1].content, "12");
    f.service->clearItems();
    EXPECT_TRUE(f.service->items().get().empty());
    f.say("You:" + words(0, 52));
    f.wait(1);
    EXPECT_EQ(f.requests().size(), 18u);
}

TEST(LiveAssistService, FailuresSetTheClientsTextAndRetryTwiceInARow) {
    // What the client itself says of each failure.
    const auto clientText = [](const std::function<void(testsupport::ClientFixture&)>& arrange) {
        testsupport::ClientFixture direct;
        direct.signIn();
        arrange(direct);
        try {
            (void)direct.client->liveAssist("t", std::nullopt, {}, true);
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    const std::vector<Arrange> failures{
        [](testsupport::ClientFixture& c) {
            c.service.script("POST", endpoint, {ScriptedAnswer::text(500, "<html>Bad gateway</html>")});
        },
        [](testsupport::ClientFixture& c) {
            c.service.script("POST", endpoint, {ScriptedAnswer::json(200, {1, 2})});
        },
        [](testsupport::ClientFixture& c) {
            RiloAPIClient::Dependencies refused;
            refused.secrets = c.secrets;
            refused.mainScheduler = &c.scheduler;
            refused.runner = std::make_unique<testsupport::InlineRunner>();
            refused.notifications = &c.notifications;
            c.client = std::make_unique<RiloAPIClient>("http://127.0.0.1:1", std::move(refused));
        },
    };
    // The network library tells how long a refused connect took, which
    // differs from one attempt to the next.
    const auto timeless = [](const std::optional<std::string>& text) -> std::optional<std::string> {
        if (!text) return text;
        return std::regex_replace(*text, std::regex(R"( after [0-9]+ ms)"), " after N ms");
    };
    for (const auto& arrange : failures) {
        const std::string expected = clientText(arrange);
        ASSERT_NE(expected, "no failure");
        LiveAssistFixture f(false, arrange);
        f.phase(Phase::recording);
        f.say("You: one two three");
        f.wait(1);
        EXPECT_EQ(timeless(f.service->lastError().get()), timeless(expected));
        EXPECT_FALSE(f.service->isLoading().get());
        EXPECT_TRUE(f.service->items().get().empty());
    }

    const auto down = ScriptedAnswer::text(500, "<html>down</html>");
    LiveAssistFixture f(false, [&](testsupport::ClientFixture& c) {
        c.service.script(
            "POST", endpoint,
            {down, down, down, ScriptedAnswer::json(200, answer("answer", "Back")),
             ScriptedAnswer::json(503, {{"error", "Busy"}}), ScriptedAnswer::json(200, answer("answer", "Ok"))});
    });
    f.phase(Phase::recording);
    f.say("You: one two three");  // fails at 0.8, 3.8 and 6.8 s
    f.wait(10);
    EXPECT_EQ(f.requests().size(), 3u);
    EXPECT_EQ(f.logLines("Scheduling retry in 3s").size(), 2u);
    EXPECT_EQ(f.service->lastError().get(), std::optional<std::string>("Invalid server response"));
    f.say("You: one two three four five six");  // succeeds at 10.8 s
    f.wait(1.2);
    EXPECT_EQ(f.service->lastError().get(), std::nullopt);
    f.say("You: one two three four five six seven eight nine");  // fails once, retried at 15 s
    f.wait(4);
    EXPECT_EQ(f.requests().size(), 6u);
    EXPECT_THAT(f.logLines("ERROR"),
                ElementsAre("[LiveAssist] ERROR (1x): Invalid server response",
                            "[LiveAssist] ERROR (2x): Invalid server response",
                            "[LiveAssist] ERROR (3x): Invalid server response", "[LiveAssist] ERROR (1x): Busy"));
    EXPECT_EQ(f.logLines("Scheduling retry in 3s").size(), 3u);
    EXPECT_THAT(f.sentTranscripts().back(), "You: one two three four five six seven eight nine");
}

TEST(LiveAssistService, LeavingTheRecordingAbortsTheRequestInFlight) {
    // Shared with the server's thread, which may still be returning from the
    // wait when the test ends.
    struct Hold {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        bool answered = false;
        void letGo() {
            {
                std::lock_guard lock(mutex);
                release = true;
            }
            released.notify_all();
        }
    };
    auto hold = std::make_shared<Hold>();
    ScriptedAnswer held = ScriptedAnswer::json(200, answer("answer", "Too late"));
    held.beforeAnswering = [hold] {
        std::unique_lock lock(hold->mutex);
        hold->released.wait(lock, [&] { return hold->release; });
        hold->answered = true;
    };
    LiveAssistFixture f(true, [&](testsupport::ClientFixture& c) { c.service.script("POST", endpoint, {held}); });
    // The server lets go before the service and the server go, also when an
    // assertion ends the test early.
    const std::unique_ptr<Hold, void (*)(Hold*)> letGoAtEnd(hold.get(), [](Hold* h) { h->letGo(); });
    testsupport::RealTimeLoop loop{f.web.scheduler};

    f.phase(Phase::recording);
    f.say("You: are we on budget");
    ASSERT_TRUE(loop.pumpUntil([&] { return !f.requests().empty(); }));
    EXPECT_TRUE(f.service->isLoading().get());

    f.phase(Phase::processing);
    EXPECT_FALSE(f.service->isActive().get());
    EXPECT_FALSE(f.service->isLoading().get());
    ASSERT_TRUE(loop.pumpUntil([&] { return f.service->lastError().get().has_value(); }));
    {
        // The request came back while the server still held its answer.
        std::lock_guard lock(hold->mutex);
        EXPECT_FALSE(hold->answered);
    }
    f.web.scheduler.advance(platform::Seconds(5));
    loop.pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(f.requests().size(), 1u);
    EXPECT_FALSE(f.service->isLoading().get());
    EXPECT_THAT(f.logLines("ERROR"), ElementsAre(HasSubstr("ERROR (1x): ")));
    EXPECT_EQ(f.logLines("Scheduling retry in 3s").size(), 1u);
}

}  // namespace
}  // namespace rilo
