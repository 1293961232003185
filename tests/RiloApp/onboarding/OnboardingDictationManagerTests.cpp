// The practice dictation on fakes: the status table with its texts, the
// transcript and its flag, reset, and the order of key, recorder and
// recogniser when attempts overlap.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "OnboardingFakes.h"
#include "core/RiloError.h"

namespace rilo {
namespace {

using testsupport::settle;

struct Practice {
    platform::ManualScheduler scheduler;
    testsupport::PracticeParts parts;
    std::unique_ptr<OnboardingDictationManager> manager;
    std::vector<DictationStatus> statuses;  // every status published after creation
    platform::Subscription watch;

    explicit Practice(bool loaded = true)
        : manager(std::make_unique<OnboardingDictationManager>(parts.make(scheduler, loaded))) {
        watch = manager->status.subscribe([this](const DictationStatus& status) { statuses.push_back(status); });
        statuses.clear();
        manager->startListeningForHotkey();
    }
    void settle() { testsupport::settle(scheduler, *parts.runner); }
    void press() {
        parts.keys->fnDown();
        settle();
    }
    void release() {
        parts.keys->fnUp();
        settle();
    }
    void dictate(const std::string& transcript) {
        parts.engine->transcript = transcript;
        press();
        release();
    }
};

const std::string failureDescription = RiloError::transcriptionFailed("decoder gave up").what();

TEST(OnboardingDictationManager, FollowsTheStatusTableWithItsTexts) {
    using S = DictationStatus;
    struct Row {
        const char* name;
        bool loaded;
        std::function<void(Practice&)> act;
        std::vector<S> expected;
    };
    const std::vector<Row> rows = {
        {"set-up succeeds",
         false,
         [](Practice& p) {
             p.manager->setupSpeech();
             p.settle();
         },
         {S::settingUp(), S::ready()}},
        {"set-up fails",
         false,
         [](Practice& p) {
             p.parts.engine->setupResult = false;
             p.manager->setupSpeech();
             p.settle();
         },
         {S::settingUp(), S::error("Voice recognition not available. Check Settings > Privacy > Speech Recognition.")}},
        {"set-up acts only from idle",
         true,
         [](Practice& p) {
             p.manager->reset();
             p.manager->setupSpeech();
             p.settle();
         },
         {S::ready()}},
        {"a press during set-up, then set-up succeeds",
         false,
         [](Practice& p) {
             p.manager->setupSpeech();
             p.press();
         },
         {S::settingUp(), S::error("Voice recognition not ready"), S::ready()}},
        {"a press during set-up, then set-up fails",
         false,
         [](Practice& p) {
             p.parts.engine->setupResult = false;
             p.manager->setupSpeech();
             p.press();
         },
         {S::settingUp(), S::error("Voice recognition not ready"),
          S::error("Voice recognition not available. Check Settings > Privacy > Speech Recognition.")}},
        {"press without a recogniser",
         false,
         [](Practice& p) { p.press(); },
         {S::error("Voice recognition not ready")}},
        {"speech",
         true,
         [](Practice& p) { p.dictate(" \n hello world\t\n"); },
         {S::recording(), S::transcribing(), S::done("hello world")}},
        {"silence", true, [](Practice& p) { p.dictate(""); }, {S::recording(), S::transcribing(), S::ready()}},
        {"empty recording",
         true,
         [](Practice& p) {
             p.parts.recorder->recording = RecordingBytes{};
             p.dictate("unheard");
         },
         {S::recording(), S::ready()}},
        {"no recording",
         true,
         [](Practice& p) {
             p.parts.recorder->startFails = true;
             p.dictate("unheard");
         },
         {S::recording(), S::ready()}},
        {"no recording and the recogniser gone",
         true,
         [](Practice& p) {
             p.parts.recorder->recording = RecordingBytes{};
             p.press();
             p.parts.engine->isLoaded = false;
             p.release();
         },
         {S::recording(), S::idle()}},
        {"recognition fails",
         true,
         [](Practice& p) {
             p.parts.engine->failure = "decoder gave up";
             p.dictate("unheard");
         },
         {S::recording(), S::transcribing(), S::error(failureDescription)}},
        {"an error is left by the next press",
         true,
         [](Practice& p) {
             p.parts.engine->failure = "decoder gave up";
             p.dictate("unheard");
             p.parts.engine->failure.reset();
             p.dictate("again");
         },
         {S::recording(), S::transcribing(), S::error(failureDescription), S::recording(), S::transcribing(),
          S::done("again")}},
        {"reset with a recogniser", true, [](Practice& p) { p.manager->reset(); }, {S::ready()}},
        {"reset without one", false, [](Practice& p) { p.manager->reset(); }, {S::idle()}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Practice p(row.loaded);
        row.act(p);
        EXPECT_EQ(p.statuses, row.expected);
        EXPECT_FALSE(p.parts.recorder->isRecording());
    }
}

TEST(OnboardingDictationManager, ModelIsReadyOnlyWhenReadyOrDone) {
    Practice p;
    EXPECT_FALSE(p.manager->isModelReady());  // idle
    p.manager->reset();
    EXPECT_TRUE(p.manager->isModelReady());
    p.parts.keys->fnDown();
    p.scheduler.runPending();
    EXPECT_FALSE(p.manager->isModelReady());  // recording
    p.release();
    EXPECT_EQ(p.manager->status.get(), DictationStatus::done("hello world"));
    EXPECT_TRUE(p.manager->isModelReady());
}

TEST(OnboardingDictationManager, BlankTranscriptReturnsToReadyAndKeepsTheFlag) {
    Practice p;
    p.dictate("first try");
    ASSERT_TRUE(p.manager->hasDictatedOnce.get());
    p.dictate("  \n\t \r\n ");
    EXPECT_EQ(p.manager->status.get(), DictationStatus::ready());
    EXPECT_EQ(p.manager->transcribedText.get(), "");
    EXPECT_TRUE(p.manager->hasDictatedOnce.get());
}

TEST(OnboardingDictationManager, TwoSuccessesKeepTheSecondTranscript) {
    Practice p;
    p.dictate("first try");
    p.dictate("second try");
    EXPECT_EQ(p.manager->transcribedText.get(), "second try");
    EXPECT_EQ(p.manager->status.get(), DictationStatus::done("second try"));
    EXPECT_TRUE(p.manager->hasDictatedOnce.get());
    EXPECT_EQ(p.parts.engine->transcriptions, 2);
}

TEST(OnboardingDictationManager, ResetDuringARecordingDiscardsItAndDropsTheLevelAtOnce) {
    Practice p;
    p.dictate("earlier words");
    p.press();
    p.parts.recorder->levels->yield(0.4f);
    p.scheduler.advance(platform::Seconds(0.05));
    ASSERT_FLOAT_EQ(p.manager->audioLevel.get(), 0.4f);

    p.manager->reset();
    EXPECT_EQ(p.manager->audioLevel.get(), 0.0f);
    EXPECT_EQ(p.manager->status.get(), DictationStatus::ready());
    EXPECT_EQ(p.manager->transcribedText.get(), "");
    EXPECT_FALSE(p.manager->hasDictatedOnce.get());

    p.settle();
    p.release();  // the key let go after the reset finds nothing to stop
    EXPECT_FALSE(p.parts.recorder->isRecording());
    EXPECT_EQ(p.parts.recorder->stops, 2);
    EXPECT_EQ(p.parts.engine->transcriptions, 1);
    EXPECT_EQ(p.manager->status.get(), DictationStatus::ready());
}

TEST(OnboardingDictationManager, APressShorterThanTheRecordersStartStillStopsIt) {
    Practice p;
    p.parts.keys->fnDown();
    p.parts.keys->fnUp();
    p.scheduler.runPending();  // both decided before the recorder has started
    ASSERT_EQ(p.parts.runner->pending(), 2u);
    p.settle();
    EXPECT_EQ(p.parts.recorder->starts, 1);
    EXPECT_EQ(p.parts.recorder->stops, 1);
    EXPECT_FALSE(p.parts.recorder->isRecording());
    EXPECT_EQ(p.statuses, (std::vector{DictationStatus::recording(), DictationStatus::transcribing(),
                                       DictationStatus::done("hello world")}));
}

TEST(OnboardingDictationManager, AReleaseWithoutARecordingDoesNothing) {
    Practice p(false);
    p.press();  // refused: no recogniser
    p.release();
    p.manager->stopRecording();
    settle(p.scheduler, *p.parts.runner);
    EXPECT_EQ(p.statuses, std::vector{DictationStatus::error("Voice recognition not ready")});
    EXPECT_EQ(p.parts.recorder->starts + p.parts.recorder->stops, 0);
}

TEST(OnboardingDictationManager, ASupersededTranscriptionChangesNothing) {
    Practice p;
    p.parts.engine->transcript = "slow words";
    // The first attempt's transcription is still queued when the key goes
    // down again; its late answer must not show over the new recording.
    p.press();
    p.parts.keys->fnUp();
    p.scheduler.runPending();
    p.parts.runner->runOne();  // the stop
    p.scheduler.runPending();
    ASSERT_EQ(p.manager->status.get(), DictationStatus::transcribing());
    p.parts.keys->fnDown();
    p.scheduler.runPending();
    ASSERT_EQ(p.manager->status.get(), DictationStatus::recording());
    p.parts.runner->runOne();  // the old transcription answers
    p.scheduler.runPending();
    EXPECT_EQ(p.manager->status.get(), DictationStatus::recording());
    EXPECT_EQ(p.manager->transcribedText.get(), "");
    EXPECT_FALSE(p.manager->hasDictatedOnce.get());

    p.parts.engine->transcript = "new words";
    p.release();
    EXPECT_EQ(p.manager->status.get(), DictationStatus::done("new words"));
    EXPECT_EQ(p.manager->transcribedText.get(), "new words");
    EXPECT_FALSE(p.parts.recorder->isRecording());
}

TEST(OnboardingDictationManager, OnlyTheHeldKeyCountsAndListeningTwiceKeepsOneWatch) {
    Practice p;
    p.manager->startListeningForHotkey();
    EXPECT_TRUE(p.manager->isListeningForHotkey());

    // Space with the key held, other modifiers and other keys change nothing.
    p.parts.keys->fnDown();
    p.parts.keys->spaceWithFn();
    p.parts.keys->send({platform::KeyEvent::Kind::flagsChanged, platform::keycode::function, platform::kFlagFunction});
    p.parts.keys->send({platform::KeyEvent::Kind::flagsChanged, 56, platform::kFlagShift});
    p.parts.keys->keyDown(platform::keycode::a, platform::kFlagFunction);
    p.settle();
    EXPECT_EQ(p.parts.recorder->starts, 1);
    p.parts.keys->send({platform::KeyEvent::Kind::flagsChanged, 56, 0});
    p.settle();
    EXPECT_EQ(p.manager->status.get(), DictationStatus::recording());
    p.release();
    EXPECT_EQ(p.parts.recorder->stops, 1);

    // A key event already on its way when listening stops is dropped.
    p.parts.keys->fnDown();
    p.manager->stopListeningForHotkey();
    p.settle();
    EXPECT_FALSE(p.parts.keys->hasHandler());
    EXPECT_FALSE(p.manager->isListeningForHotkey());
    EXPECT_EQ(p.parts.recorder->starts, 1);
}

TEST(OnboardingDictationManager, TheLevelFollowsTheRecordingAndEndsAtZero) {
    Practice p;
    std::vector<float> levels;
    auto watch = p.manager->audioLevel.subscribe([&](float level) { levels.push_back(level); });
    p.press();
    p.parts.recorder->levels->yield(0.2f);
    p.parts.recorder->levels->yield(0.5f);
    p.scheduler.advance(platform::Seconds(0.05));
    EXPECT_FLOAT_EQ(p.manager->audioLevel.get(), 0.5f);
    p.release();
    EXPECT_EQ(p.manager->audioLevel.get(), 0.0f);
    EXPECT_EQ(levels.front(), 0.0f);
    EXPECT_NE(std::find(levels.begin(), levels.end(), 0.2f), levels.end());
}

TEST(OnboardingDictationManager, ReleasingTheManagerMidAttemptLeavesNothingBehind) {
    Practice p;
    p.press();
    p.parts.keys->fnUp();
    p.scheduler.runPending();
    auto* keys = p.parts.keys;
    p.manager.reset();
    EXPECT_FALSE(keys->hasHandler());
    p.scheduler.advance(platform::Seconds(1));
    EXPECT_EQ(p.scheduler.pendingTimers(), 0u);
}

}  // namespace
}  // namespace rilo
