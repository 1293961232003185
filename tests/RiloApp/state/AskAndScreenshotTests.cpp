// Ask mode and screenshot analysis against a local web service on 127.0.0.1,
// through the real web client, with fakes for capture and insertion.
#include <gtest/gtest.h>

#include "AppStateFixture.h"
#include "ClientFixture.h"
#include "RiloApp/state/RiloAPIClientAdapter.h"

using namespace rilo;
using testsupport::AppStateFixture;
using testsupport::ScriptedAnswer;
using Phase = AppState::Phase;
using nlohmann::json;

namespace {

// The state and the web client share one scheduler and notification center.
struct AskFixture {
    AppStateFixture app{false};
    testsupport::LocalWebService service;
    std::shared_ptr<platform::InMemorySecretStore> secrets = std::make_shared<platform::InMemorySecretStore>();
    std::unique_ptr<RiloAPIClient> client;
    std::unique_ptr<RiloAPIClientAdapter> adapter;

    AskFixture() {
        RiloAPIClient::Dependencies dependencies;
        dependencies.secrets = secrets;
        dependencies.mainScheduler = &app.scheduler;
        dependencies.runner = std::make_unique<testsupport::InlineRunner>();
        dependencies.notifications = &app.notifications;
        client = std::make_unique<RiloAPIClient>(service.baseURL(), std::move(dependencies));
        adapter = std::make_unique<RiloAPIClientAdapter>(*client);
        app.api = adapter.get();
        app.state = app.make();
        app.workspace.frontmost =
            platform::RunningApplication{std::string("com.microsoft.vscode"), std::string("Code"), 7, 9};
    }
    void signIn() {
        const double now = std::chrono::duration<double>(app.scheduler.clock().now().time_since_epoch()).count();
        client->setAuthToken("access-1");
        client->setRefreshToken("refresh-1");
        client->setTokenExpiresAt(now + 3600);
    }
    // Starts listening, then presses the Ask key again after `seconds`.
    void askFor(double seconds) {
        app.state->startAskMode();
        app.settle();
        app.advance(seconds);
        app.state->startAskMode();
        app.settle();
    }
};

}  // namespace

TEST(AskMode, AppliesTheSpokenCommandToTheSelectionAndPastesTheAnswer) {
    AskFixture f;
    f.signIn();
    f.service.script("POST", "/api/ask", {ScriptedAnswer::json(200, {{"result", "Hello  world"}})});
    f.app.injector->selection = "helo wrld";
    f.app.speech->transcript = "  fix the spelling\n";
    f.askFor(2.0);
    EXPECT_EQ(f.app.state->phase.get(), Phase::injecting);
    f.app.advance(0.15);  // back to the front first
    EXPECT_EQ(f.app.injector->calls, (std::vector<testsupport::FakeInjector::Call>{{"clipboard", "Hello  world"}}));
    f.app.advance(1.2);

    EXPECT_EQ(f.app.changes,
              (std::vector<testsupport::PhaseChange>{
                  {"askListening", "ask"}, {"askProcessing", "ask"}, {"injecting", "ask"}, {"idle", "ask"}}));
    const auto requests = f.service.requests("POST", "/api/ask");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json(), (json{{"text", "helo wrld"}, {"command", "fix the spelling"}, {"context", "code"}}));
    EXPECT_EQ(requests[0].headerValues("Authorization"), std::vector<std::string>{"Bearer access-1"});
    EXPECT_EQ(f.app.workspace.activations.size(), 1u);
    EXPECT_EQ(f.app.state->askSelectedText.get(), "helo wrld");
    EXPECT_EQ(f.app.state->askResult.get(), "Hello  world");
    ASSERT_EQ(f.app.state->dictationHistory.get().size(), 1u);
    const DictationEntry entry = f.app.state->dictationHistory.get().front();
    EXPECT_EQ(entry.rawText, "Ask: fix the spelling\nOriginal: helo wrld");
    EXPECT_EQ(entry.polishedText, "Hello  world");
    EXPECT_EQ(entry.appContext, "Code");
    EXPECT_EQ(entry.wordCount, 2);
    EXPECT_EQ(entry.durationSeconds, 0.0);
    EXPECT_EQ(f.app.state->storage().getRecentDictations(-1).size(), 1u);
    EXPECT_TRUE(f.app.state->storage().getUnsyncedEvents().empty());  // no usage event for Ask
}

TEST(AskMode, WithoutASelectionTheCommandGoesAlone) {
    AskFixture f;
    f.signIn();
    f.service.script("POST", "/api/ask", {ScriptedAnswer::json(200, {{"result", "A haiku"}})});
    f.app.workspace.frontmost.reset();
    f.app.speech->transcript = "write a haiku";
    f.askFor(1.0);
    f.app.advance(1.3);
    const auto requests = f.service.requests("POST", "/api/ask");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json(), (json{{"text", ""}, {"command", "write a haiku"}, {"context", "general"}}));
    EXPECT_TRUE(f.app.workspace.activations.empty());
    EXPECT_EQ(f.app.state->dictationHistory.get().front().rawText, "Ask: write a haiku\nOriginal: ");
    EXPECT_EQ(f.app.state->dictationHistory.get().front().appContext, "Ask Mode");
}

TEST(AskMode, FailuresShowTheirTextAndReturnAfterTheReset) {
    struct Case {
        const char* name;
        std::function<void(AskFixture&)> script;
        std::vector<std::string> phases;
        std::optional<std::string> message;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"service refuses",
         [](AskFixture& f) {
             f.service.script("POST", "/api/ask", {ScriptedAnswer::json(400, {{"error", "Selection too long"}})});
         },
         {"askListening", "askProcessing", "error", "idle"},
         "Ask Mode failed: Selection too long",
         1},
        {"transcription throws",
         [](AskFixture& f) { f.app.speech->failure = "no model"; },
         {"askListening", "askProcessing", "error", "idle"},
         "Ask Mode failed: Transcription failed: no model",
         0},
        {"no engine loaded",
         [](AskFixture& f) { f.app.speech->isLoaded = false; },
         {"askListening", "askProcessing", "error", "idle"},
         "Speech recognition not available. Install the pocketsphinx-en-us package.",
         0},
        {"nothing recorded",
         [](AskFixture& f) { f.app.recorder->recording = rilo::RecordingBytes(); },
         {"askListening", "idle"},
         std::nullopt,
         0},
        {"silence",
         [](AskFixture& f) { f.app.speech->transcript = " \n "; },
         {"askListening", "askProcessing", "idle"},
         std::nullopt,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AskFixture f;
        f.signIn();
        f.app.injector->selection = "text";
        c.script(f);
        std::optional<std::string> shown;
        auto watch = f.app.state->errorMessage.subscribe([&](const auto& m) {
            if (m) shown = m;
        });
        f.askFor(1.0);
        f.app.advance(1.5);
        EXPECT_EQ(f.app.states(), c.phases);
        EXPECT_EQ(f.app.changes.back().mode, "ask");  // nothing resets the mode
        EXPECT_EQ(shown, c.message);
        EXPECT_EQ(f.app.state->errorMessage.get(), std::nullopt);
        EXPECT_EQ(f.service.requests().size(), c.requests);
        EXPECT_TRUE(f.app.injector->calls.empty());
        EXPECT_TRUE(f.app.state->dictationHistory.get().empty());
    }
}

TEST(AskMode, SigningOutWhileListeningSendsNothing) {
    AskFixture f;
    f.signIn();
    f.app.state->startAskMode();
    f.app.settle();
    f.client->setAuthToken(std::nullopt);
    f.app.state->startAskMode();
    f.app.settle();
    EXPECT_EQ(f.app.state->errorMessage.get(), "Sign in to use Ask Mode AI features");
    f.app.advance(1.5);
    EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    EXPECT_EQ(f.app.state->errorMessage.get(), std::nullopt);
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(AskMode, NeedsASessionAccessibilityAndAnIdlePhase) {
    AskFixture f;
    f.app.state->startAskMode();  // signed out
    EXPECT_EQ(f.app.signInRequests, 1);

    f.signIn();
    f.app.injector->trusted = false;
    f.app.state->startAskMode();
    EXPECT_EQ(f.app.injector->accessibilityRequests, 1);
    EXPECT_EQ(f.app.state->errorMessage.get(),
              "Grant Accessibility permission to Wrenly: switch on assistive technologies in Settings > "
              "Accessibility, then try again.");
    f.app.advance(1.5);
    EXPECT_EQ(f.app.state->errorMessage.get(), std::nullopt);

    f.app.injector->trusted = true;
    f.app.state->startDictation();
    f.app.settle();
    f.app.state->startAskMode();  // while a dictation records
    f.app.settle();
    EXPECT_EQ(f.app.states(), std::vector<std::string>{"recording"});
    EXPECT_EQ(f.app.recorder->starts, 1);
}

TEST(AskMode, EachAskStopsByItselfAfterItsOwnThirtySeconds) {
    AskFixture f;
    f.signIn();
    f.app.speech->transcript = "";  // silence: an empty command ends quietly
    f.askFor(5.0);                  // the first Ask, stopped by hand
    EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    f.app.advance(10.0);
    f.app.state->startAskMode();  // the second Ask starts 15 s after the first
    f.app.settle();
    f.app.advance(20.0);  // the first Ask's 30 s have passed
    EXPECT_EQ(f.app.state->phase.get(), Phase::askListening);
    f.app.advance(10.0);  // the second Ask's own 30 s
    EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    EXPECT_EQ(f.app.recorder->stops, 2);
    EXPECT_TRUE(f.service.requests().empty());
}

TEST(AskMode, AStopWhileTheSelectionIsCopiedLeavesTheMicrophoneOff) {
    AskFixture f;
    f.signIn();
    std::function<void(std::optional<std::string>)> pending;
    f.app.injector->onCapture = [&](auto completion) { pending = std::move(completion); };
    f.app.state->startAskMode();
    f.app.state->startAskMode();  // pressed again before the copy came back
    f.app.settle();
    EXPECT_EQ(f.app.state->phase.get(), Phase::idle);
    pending(std::string("late selection"));
    f.app.advance(31.0);
    EXPECT_EQ(f.app.recorder->starts, 0);
    EXPECT_FALSE(f.app.recorder->isRecording());
}

TEST(ScreenshotAnalysis, SendsTheMainDisplayAndPutsTheAnswerOnTheClipboard) {
    AskFixture f;
    f.signIn();
    f.service.script("POST", "/api/analyze-image", {ScriptedAnswer::json(200, {{"result", "A code editor"}})});
    f.app.clipboard.current = "previous";
    f.app.state->captureScreenshot();
    EXPECT_EQ(f.app.state->phase.get(), Phase::screenshotCapturing);
    f.app.settle();
    EXPECT_EQ(f.app.clipboard.current, "A code editor");
    f.app.advance(1.2);
    EXPECT_EQ(f.app.states(),
              (std::vector<std::string>{"screenshotCapturing", "screenshotProcessing", "injecting", "idle"}));
    const auto requests = f.service.requests("POST", "/api/analyze-image");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json(),
              (json{{"image", "/9j/4EpG"}, {"command", "Describe what you see in this screenshot."}}));
    EXPECT_EQ(f.app.screen->qualities, std::vector<double>{0.6});
    EXPECT_EQ(f.app.state->askResult.get(), "A code editor");
    const DictationEntry entry = f.app.state->dictationHistory.get().front();
    EXPECT_EQ(entry.rawText, "Screenshot analysis");
    EXPECT_EQ(entry.appContext, "Screenshot");
    EXPECT_EQ(entry.wordCount, 3);
    EXPECT_TRUE(f.app.injector->calls.empty());  // nothing is typed
}

TEST(ScreenshotAnalysis, FailuresShowTheirTextAndSendNothingWhenNothingCanBeSent) {
    struct Case {
        const char* name;
        bool signedIn;
        bool imageAvailable;
        std::optional<ScriptedAnswer> answer;
        std::vector<std::string> phases;
        std::string message;
        std::size_t requests;
    };
    const std::vector<Case> cases = {
        {"signed out",
         false,
         true,
         std::nullopt,
         {"screenshotCapturing", "screenshotProcessing", "error", "idle"},
         "Sign in to use screenshot analysis",
         0},
        {"no display image",
         true,
         false,
         std::nullopt,
         {"screenshotCapturing", "error", "idle"},
         "Failed to capture screenshot",
         0},
        {"service error",
         true,
         true,
         ScriptedAnswer::json(500, {{"error", "Model overloaded"}}),
         {"screenshotCapturing", "screenshotProcessing", "error", "idle"},
         "Model overloaded",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AskFixture f;
        if (c.signedIn) f.signIn();
        if (!c.imageAvailable) f.app.screen->image.reset();
        if (c.answer) f.service.script("POST", "/api/analyze-image", {*c.answer});
        std::optional<std::string> shown;
        auto watch = f.app.state->errorMessage.subscribe([&](const auto& m) {
            if (m) shown = m;
        });
        f.app.state->captureScreenshot();
        f.app.advance(1.5);
        EXPECT_EQ(f.app.states(), c.phases);
        EXPECT_EQ(shown, c.message);
        EXPECT_EQ(f.app.state->errorMessage.get(), std::nullopt);
        EXPECT_EQ(f.service.requests().size(), c.requests);
        EXPECT_EQ(f.app.signInRequests, 0);
        EXPECT_TRUE(f.app.state->dictationHistory.get().empty());
    }
}

TEST(ScreenshotAnalysis, RunsOnlyFromIdle) {
    AskFixture f;
    f.signIn();
    f.app.state->phase = Phase::askListening;
    f.app.changes.clear();
    f.app.state->captureScreenshot();
    f.app.settle();
    EXPECT_TRUE(f.app.changes.empty());
    EXPECT_TRUE(f.app.screen->qualities.empty());
}

// The answer reaches the user even when the store refuses its history entry;
// the refusal is shown.
TEST(AskMode, AnAnswerTheStoreRefusesIsStillDeliveredAndTheFailureShown) {
    struct Case {
        const char* name;
        std::function<void(AskFixture&)> act;
    };
    const std::vector<Case> cases = {
        {"ask",
         [](AskFixture& f) {
             f.service.script("POST", "/api/ask", {ScriptedAnswer::json(200, {{"result", "The answer"}})});
             f.askFor(1.0);
             f.app.advance(0.2);
             EXPECT_EQ(f.app.injector->calls,
                       (std::vector<testsupport::FakeInjector::Call>{{"clipboard", "The answer"}}));
         }},
        {"screenshot",
         [](AskFixture& f) {
             f.service.script("POST", "/api/analyze-image", {ScriptedAnswer::json(200, {{"result", "The answer"}})});
             f.app.state->captureScreenshot();
             f.app.settle();
             EXPECT_EQ(f.app.clipboard.current, "The answer");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AskFixture f;
        f.signIn();
        f.app.refuseStoreWrites("dictationHistory", "INSERT", "disk full");
        c.act(f);
        ASSERT_EQ(f.app.state->dictationHistory.get().size(), 1u);
        EXPECT_EQ(f.app.state->dictationHistory.get().front().polishedText, "The answer");
        EXPECT_TRUE(f.app.state->storage().getRecentDictations(-1).empty());
        ASSERT_TRUE(f.app.state->errorMessage.get().has_value());
        EXPECT_TRUE(f.app.state->errorMessage.get()->starts_with("Failed to save data: "));
        EXPECT_NE(f.app.state->errorMessage.get()->find("disk full"), std::string::npos);
    }
}

TEST(AskMode, PrivateModePastesAnswersButKeepsNoHistoryOrLoggedWords) {
    for (const bool privateMode : {false, true}) {
        SCOPED_TRACE(privateMode ? "private" : "not private");
        AskFixture f;
        f.signIn();
        AppSettings settings = f.app.state->settings.get();
        settings.privateMode = privateMode;
        f.app.state->settings = settings;
        f.service.script("POST", "/api/ask", {ScriptedAnswer::json(200, {{"result", "Quokka answer"}})});
        f.service.script("POST", "/api/analyze-image", {ScriptedAnswer::json(200, {{"result", "A wombat"}})});
        f.app.injector->selection = "some text";
        f.app.speech->transcript = "translate into zanzibari";
        const std::size_t logBefore = AppStateFixture::debugLogText().size();
        f.askFor(2.0);
        f.app.advance(1.5);
        f.app.state->captureScreenshot();
        f.app.advance(1.5);

        EXPECT_EQ(f.app.injector->calls,
                  (std::vector<testsupport::FakeInjector::Call>{{"clipboard", "Quokka answer"}}));
        EXPECT_EQ(f.app.clipboard.current, "A wombat");
        const std::size_t kept = privateMode ? 0 : 2;
        EXPECT_EQ(f.app.state->dictationHistory.get().size(), kept);
        EXPECT_EQ(f.app.state->storage().getRecentDictations(-1).size(), kept);
        const std::string log = AppStateFixture::debugLogText().substr(logBefore);
        EXPECT_EQ(log.find("zanzibari") == std::string::npos, privateMode) << log;
    }
}
