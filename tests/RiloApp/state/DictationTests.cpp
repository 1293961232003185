// One dictation through the application state, with fakes for capture,
// engines, insertion and the web service, on virtual time.
#include <gtest/gtest.h>

#include "AppStateFixture.h"
#include "core/RawValue.h"
#include "core/RiloConstants.h"

using namespace rilo;
using testsupport::AppStateFixture;
using testsupport::PhaseChange;
using Phase = AppState::Phase;

namespace {

VoiceShortcut shortcut(std::string command, std::string expansion) {
    VoiceShortcut s;
    s.command = std::move(command);
    s.expansion = std::move(expansion);
    return s;
}

}  // namespace

TEST(AppStatePhases, RawValuesRoundTripAndUnknownTextsGiveNoPhase) {
    for (Phase phase : allCases<Phase>()) EXPECT_EQ(fromRawValue<Phase>(rawValue(phase)), phase);
    EXPECT_EQ(rawValue(Phase::screenshotProcessing), "screenshotProcessing");
    EXPECT_EQ(fromRawValue<Phase>("Idle"), std::nullopt);
    EXPECT_EQ(fromRawValue<AppState::Mode>("ask"), AppState::Mode::ask);
    EXPECT_EQ(fromRawValue<AppState::Mode>("meeting"), std::nullopt);
}

TEST(AppStatePhases, EveryAssignmentPostsStateAndModeOnce) {
    AppStateFixture f;
    EXPECT_TRUE(f.changes.empty());
    f.state->phase = Phase::idle;
    f.state->phase = Phase::idle;
    f.state->currentMode = AppState::Mode::ask;
    f.state->phase = Phase::askListening;
    EXPECT_EQ(f.changes,
              (std::vector<PhaseChange>{{"idle", "dictation"}, {"idle", "dictation"}, {"askListening", "ask"}}));
}

// Each road of a dictation posts exactly one notification per change.
TEST(AppStateDictation, EachPathGoesThroughItsPhases) {
    struct Case {
        const char* name;
        std::function<void(AppStateFixture&)> script;
        std::vector<std::string> phases;
        std::optional<std::string> message;  // the error text shown on the way
    };
    const std::vector<Case> cases = {
        {"no engine loaded",
         [](AppStateFixture& f) { f.speech->isLoaded = false; },
         {"recording", "transcribing", "error", "idle"},
         "Speech recognition not available"},
        {"transcription throws",
         [](AppStateFixture& f) { f.speech->failure = "decoder crashed"; },
         {"recording", "transcribing", "error", "idle"},
         "Transcription failed: decoder crashed"},
        {"blank transcript",
         [](AppStateFixture& f) { f.speech->transcript = " \n\t "; },
         {"recording", "transcribing", "idle"},
         std::nullopt},
        {"transcript of Unicode spaces only",
         [](AppStateFixture& f) { f.speech->transcript = "\u3000\u00a0\u2028"; },
         {"recording", "transcribing", "idle"},
         std::nullopt},
        {"shortcut matched",
         [](AppStateFixture& f) {
             f.state->addShortcut(shortcut("sign off", "Best regards"));
             f.speech->transcript = "Sign off.";
         },
         {"recording", "transcribing", "injecting", "idle"},
         std::nullopt},
        {"signed in, polished",
         [](AppStateFixture& f) { f.web.polishAnswer = "Hello world."; },
         {"recording", "transcribing", "polishing", "injecting", "idle"},
         std::nullopt},
        {"no audio",
         [](AppStateFixture& f) { f.recorder->recording = std::nullopt; },
         {"recording", "idle"},
         std::nullopt},
        {"clipboard mode and the paste fails",
         [](AppStateFixture& f) {
             auto s = f.state->settings.get();
             s.clipboardFallback = true;
             f.state->settings = s;
             f.injector->clipboardFails = true;
         },
         {"recording", "transcribing", "polishing", "injecting", "error", "idle"},
         "Failed to inject text: paste refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStateFixture f;
        c.script(f);
        std::optional<std::string> shown;
        auto watch = f.state->errorMessage.subscribe([&](const std::optional<std::string>& m) {
            if (m) shown = m;
        });
        f.dictate();
        EXPECT_EQ(f.states(), c.phases);
        EXPECT_EQ(shown, c.message);
        EXPECT_EQ(f.state->errorMessage.get(), std::nullopt);
        EXPECT_EQ(f.hotkeys->toggleClears, 1);
        EXPECT_EQ(f.state->audioLevel.get(), 0.0f);
        const bool recorded = c.phases.size() >= 4 && c.phases[c.phases.size() - 2] == "injecting";
        EXPECT_EQ(f.state->dictationHistory.get().size(), recorded ? 1u : 0u);
    }
}

TEST(AppStateDictation, SignedOutAsksForSignInAndStaysIdle) {
    AppStateFixture f;
    f.web.loggedIn = false;
    f.state->startDictation();
    f.state->startDictation();
    f.settle();
    EXPECT_TRUE(f.changes.empty());
    EXPECT_EQ(f.signInRequests, 2);
    EXPECT_EQ(f.recorder->starts, 0);
}

TEST(AppStateDictation, SignedOutInsertsTheRawTranscriptAfterThePolishingPhase) {
    AppStateFixture f;
    f.state->startDictation();
    f.settle();
    f.web.loggedIn = false;  // the session ended while recording
    f.state->stopDictation();
    f.advance(1.0);
    EXPECT_EQ(f.states(), (std::vector<std::string>{"recording", "transcribing", "polishing", "injecting", "idle"}));
    EXPECT_TRUE(f.web.polished.empty());
    EXPECT_EQ(f.inserted(), std::vector<std::string>{"hello world "});
}

TEST(AppStateDictation, VoiceShortcutsMatchTheWholeUtteranceWithinTwoEdits) {
    struct Case {
        std::string utterance;
        std::vector<VoiceShortcut> shortcuts;
        std::optional<std::string> clipboard;
        std::string inserted;
    };
    const std::vector<Case> cases = {
        {"My address.", {shortcut("my address", "1 Main Street")}, std::nullopt, "1 Main Street "},
        {"my address please", {shortcut("my address", "1 Main Street")}, std::nullopt, "my address please "},
        // The earlier shortcut wins even when a later one matches exactly.
        {"sign of", {shortcut("sign on", "Hi"), shortcut("sign of", "Bye")}, std::nullopt, "Hi "},
        {"paste it", {shortcut("paste it", "[{{clipboard}}]")}, std::nullopt, "[{{clipboard}}] "},
        {"paste it", {shortcut("paste it", "[{{clipboard}}] {{name}}")}, std::string("copied"), "[copied] Ada "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utterance);
        AppStateFixture f;
        auto s = f.state->settings.get();
        s.userName = "Ada";
        f.state->settings = s;
        for (const auto& sc : c.shortcuts) f.state->addShortcut(sc);
        f.clipboard.current = c.clipboard;
        f.speech->transcript = c.utterance;
        f.web.polishAnswer = std::nullopt;  // an unmatched utterance goes on raw
        f.dictate();
        EXPECT_EQ(f.inserted(), std::vector<std::string>{c.inserted});
    }
}

TEST(AppStateDictation, AFailedPolishInsertsTheRawTextWithItsSuffix) {
    AppStateFixture f;
    CustomWord word;
    word.text = "Wrenly";
    f.state->addWord(word);
    f.speech->transcript = "  hello wrenly ";
    f.web.polishAnswer = std::nullopt;
    f.dictate();
    EXPECT_EQ(f.web.polished, std::vector<std::string>{"  hello wrenly "});  // untrimmed
    EXPECT_EQ(f.web.lastContext, "email");
    EXPECT_EQ(f.web.lastWords, std::vector<std::string>{"Wrenly"});
    EXPECT_EQ(f.inserted(), std::vector<std::string>{"  hello wrenly  "});
    EXPECT_EQ(f.state->lastPolished.get(), f.state->lastTranscript.get());
    EXPECT_EQ(f.state->errorMessage.get(), std::nullopt);
}

TEST(AppStateDictation, TheSuffixFollowsThePolishedText) {
    const std::vector<std::pair<DictationSuffix, std::string>> cases = {
        {DictationSuffix::period, "Hello. "}, {DictationSuffix::none, "Hello"}, {DictationSuffix::newline, "Hello\n"}};
    for (const auto& [suffix, expected] : cases) {
        AppStateFixture f;
        auto s = f.state->settings.get();
        s.dictationSuffix = suffix;
        f.state->settings = s;
        f.web.polishAnswer = "Hello";
        f.dictate();
        EXPECT_EQ(f.inserted(), std::vector<std::string>{expected});
        EXPECT_EQ(f.state->lastPolished.get(), "Hello");
        EXPECT_EQ(f.state->lastTranscript.get(), "hello world");
    }
}

TEST(AppStateDictation, RecordsWordsTokensContextAndDuration) {
    struct Case {
        std::string text;
        std::int64_t words;
        std::int64_t tokens;
    };
    // Lengths count user-perceived characters: the accent combines with its
    // letter (7, not 8), and each thumb keeps its skin tone (2, not 4).
    const std::vector<Case> cases = {
        {"a  b", 2, 1}, {"line one\nline two", 3, 4}, {"seventeen chars!!", 2, 4},
        {"", 0, 0},     {"cafe\u0301 ok", 2, 1},      {"\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD", 1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        AppStateFixture f;
        f.web.polishAnswer = c.text;
        f.state->startDictation();
        f.settle();
        f.state->stopDictation();
        f.advance(0.2);  // the 0.15 s activation pause falls inside the measured time
        ASSERT_EQ(f.state->dictationHistory.get().size(), 1u);
        const DictationEntry entry = f.state->dictationHistory.get().front();
        EXPECT_EQ(entry.wordCount, c.words);
        EXPECT_EQ(entry.rawText, "hello world");
        EXPECT_EQ(entry.polishedText, c.text);
        EXPECT_EQ(entry.appContext, "Evolution");
        EXPECT_NEAR(entry.durationSeconds, 0.15, 0.011);
        const auto events = f.state->storage().getUnsyncedEvents();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events.front().tokenCount, c.tokens);
        EXPECT_EQ(events.front().context, "email");
        EXPECT_EQ(events.front().durationSeconds, entry.durationSeconds);
        EXPECT_EQ(f.state->storage().getRecentDictations(-1).size(), 1u);
        EXPECT_EQ(f.state->stats.get().totalDictations, 1);
        EXPECT_EQ(f.state->stats.get().totalWords, c.words);
    }
}

TEST(AppStateDictation, HistoryKeepsTheNewestFiftyInMemoryAndEverythingInTheStore) {
    AppStateFixture f;
    f.web.polishAnswer = std::nullopt;
    for (int i = 0; i < 51; ++i) {
        f.speech->transcript = "dictation " + std::to_string(i);
        f.dictate();
    }
    const auto history = f.state->dictationHistory.get();
    ASSERT_EQ(history.size(), 50u);
    EXPECT_EQ(history.front().rawText, "dictation 50");
    EXPECT_EQ(history.back().rawText, "dictation 1");
    EXPECT_EQ(f.state->storage().getRecentDictations(-1).size(), 51u);
}

TEST(AppStateDictation, InsertionRoutesFollowTrustAndSettings) {
    struct Case {
        const char* name;
        bool trusted, clipboardFallback, autoEnter, axFails;
        std::vector<testsupport::FakeInjector::Call> calls;
        std::optional<std::string> clipboard;
        std::optional<std::string> message;
    };
    const std::vector<Case> cases = {
        {"accessibility", true, false, false, false, {{"ax", "Hi "}}, std::nullopt, std::nullopt},
        {"accessibility fails, clipboard follows",
         true,
         false,
         true,
         true,
         {{"ax", "Hi "}, {"clipboard", "Hi "}, {"enter", ""}},
         std::nullopt,
         std::nullopt},
        {"clipboard mode with Return",
         true,
         true,
         true,
         false,
         {{"clipboard", "Hi "}, {"enter", ""}},
         std::nullopt,
         std::nullopt},
        {"not trusted: left on the clipboard, no Return",
         false,
         false,
         true,
         false,
         {},
         std::string("Hi "),
         std::string("Text copied — press Ctrl+V to paste. Grant Accessibility permission for auto-paste.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppStateFixture f;
        auto s = f.state->settings.get();
        s.clipboardFallback = c.clipboardFallback;
        s.autoEnterAfterDictation = c.autoEnter;
        f.state->settings = s;
        f.injector->trusted = c.trusted;
        f.injector->axFails = c.axFails;
        f.web.polishAnswer = "Hi";
        f.dictate();
        EXPECT_EQ(f.injector->calls, c.calls);
        EXPECT_EQ(f.clipboard.current, c.clipboard);
        EXPECT_EQ(f.state->errorMessage.get(), c.message);
        EXPECT_EQ(f.state->dictationHistory.get().size(), 1u);
        EXPECT_EQ(f.state->phase.get(), Phase::idle);
    }
}

TEST(AppStateDictation, ReactivatesOnlyAnotherApplicationAndPausesBeforeInserting) {
    AppStateFixture f;
    f.web.polishAnswer = "Hi";
    f.state->startDictation();
    f.settle();
    f.state->stopDictation();
    f.settle();
    ASSERT_EQ(f.workspace.activations.size(), 1u);
    EXPECT_TRUE(f.injector->calls.empty());  // still within the 0.15 s pause
    f.advance(0.14);
    EXPECT_TRUE(f.injector->calls.empty());
    f.advance(0.02);
    EXPECT_EQ(f.inserted(), std::vector<std::string>{"Hi "});

    AppStateFixture own;
    own.workspace.frontmost->bundleIdentifier = std::string(RiloConstants::bundleIdentifier);
    own.web.polishAnswer = "Hi";
    own.state->startDictation();
    own.settle();
    own.state->stopDictation();
    own.settle();
    EXPECT_TRUE(own.workspace.activations.empty());
    EXPECT_EQ(own.inserted(), std::vector<std::string>{"Hi "});
}

TEST(AppStateDictation, ASecondStopWhileTheFirstRunsIsIgnored) {
    AppStateFixture f;
    f.web.polishAnswer = "Hi";
    f.state->startDictation();
    f.settle();
    f.state->stopDictation();
    f.state->toggleDictation();  // Fn+Space while the stop is still under way
    f.state->stopDictation();
    f.advance(1.0);
    EXPECT_EQ(f.recorder->stops, 1);
    EXPECT_EQ(f.states(), (std::vector<std::string>{"recording", "transcribing", "polishing", "injecting", "idle"}));
    EXPECT_EQ(f.hotkeys->toggleClears, 1);
    EXPECT_EQ(f.state->dictationHistory.get().size(), 1u);
}

TEST(AppStateDictation, AStopBeforeTheRecorderStartedWaitsAtMostOneSecond) {
    AppStateFixture f;
    f.state->startDictation();  // the recorder's start stays queued
    f.state->stopDictation();
    f.scheduler.advance(platform::Seconds(0.5));
    EXPECT_EQ(f.recorder->stops, 0);
    f.scheduler.advance(platform::Seconds(0.5));  // the 20th step: the stop goes ahead
    f.settle();
    EXPECT_EQ(f.recorder->starts, 1);
    EXPECT_EQ(f.recorder->stops, 1);  // after the start: the recorder's work keeps its order
    f.advance(1.0);
    EXPECT_EQ(f.state->dictationHistory.get().size(), 1u);
}

TEST(AppStateDictation, StartsOnlyFromIdleAndToggleStartsAndStops) {
    AppStateFixture f;
    f.state->phase = Phase::transcribing;
    f.state->startDictation();
    f.state->toggleDictation();
    EXPECT_EQ(f.recorder->starts, 0);
    f.state->phase = Phase::idle;
    f.changes.clear();
    f.state->toggleDictation();
    f.settle();
    EXPECT_EQ(f.state->phase.get(), Phase::recording);
    f.recorder->levels->yield(0.25f);
    f.advance(0.05);
    EXPECT_EQ(f.state->audioLevel.get(), 0.25f);
    f.state->toggleDictation();
    f.advance(1.0);
    EXPECT_EQ(f.states(), (std::vector<std::string>{"recording", "transcribing", "polishing", "injecting", "idle"}));
    EXPECT_EQ(f.state->audioLevel.get(), 0.0f);
}

TEST(AppStateDictation, OnDeviceEngineIsUsedOnlyWhenSelectedAndLoaded) {
    for (const bool loaded : {true, false}) {
        AppStateFixture f;
        auto s = f.state->settings.get();
        s.sttEngine = STTEngineType::parakeet;
        f.state->settings = s;
        f.onDevice->isLoaded = loaded;
        f.web.loggedIn = true;
        f.web.polishAnswer = std::nullopt;
        f.dictate();
        EXPECT_EQ(f.state->lastTranscript.get(), loaded ? "on device words" : "hello world");
    }
}

TEST(AppStateReset, ReturnsOnlyFromTheErrorPhaseAndOnlyForTheNewestFailure) {
    AppStateFixture f;
    f.speech->isLoaded = false;
    f.state->startDictation();
    f.settle();
    f.state->stopDictation();
    f.advance(0.5);
    ASSERT_EQ(f.state->phase.get(), Phase::error);
    f.state->phase = Phase::meetingRecording;  // a meeting began meanwhile
    f.advance(1.5);
    EXPECT_EQ(f.state->phase.get(), Phase::meetingRecording);
    EXPECT_EQ(f.state->errorMessage.get(), std::nullopt);
}

TEST(AppStateDictation, PrivateModeInsertsAndCountsButKeepsNoWords) {
    for (const bool privateMode : {false, true}) {
        SCOPED_TRACE(privateMode ? "private" : "not private");
        AppStateFixture f;
        AppSettings settings = f.state->settings.get();
        settings.privateMode = privateMode;
        f.state->settings = settings;
        f.speech->transcript = "zebra quartz marmalade";
        f.web.polishAnswer = "Zebra quartz marmalade.";
        const std::size_t logBefore = AppStateFixture::debugLogText().size();
        f.dictate();

        EXPECT_EQ(f.inserted(), std::vector<std::string>{"Zebra quartz marmalade. "});
        EXPECT_EQ(f.state->storage().getUnsyncedEvents().size(), 1u);
        const std::size_t kept = privateMode ? 0 : 1;
        EXPECT_EQ(f.state->dictationHistory.get().size(), kept);
        EXPECT_EQ(f.state->storage().getRecentDictations(-1).size(), kept);
        const std::string log = AppStateFixture::debugLogText().substr(logBefore);
        EXPECT_EQ(log.find("quartz") == std::string::npos, privateMode) << log;
        EXPECT_EQ(log.find("<private>") != std::string::npos, privateMode) << log;
    }
}
