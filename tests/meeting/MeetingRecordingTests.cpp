// Recording a meeting with fakes for every service and virtual time: the
// start's recogniser choice and failures, the merge of recogniser texts into
// the live timeline, the stop's choice of audio and note, and what a
// discarded recording leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/RiloError.h"
#include "meeting/MeetingManager.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/meeting/RecordingFakes.h"
#include "tests/support/ManualTaskRunner.h"

namespace {

using namespace meetingtest;
using platform::Seconds;
using rilo::MeetingManager;
using rilo::MeetingPhase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Rig {
    platform::ManualScheduler scheduler;
    FakeDesktop desktop;
    RecognizerShop shop;
    FakeSystemAudio* system = nullptr;
    FakeMicrophone microphone;
    FakeEngine engine;
    testsupport::ManualTaskRunner* runner = nullptr;
    platform::NotificationCenter notifications;
    int deniedPosts = 0;
    platform::Subscription deniedObserver;
    std::optional<std::string> token = "dg-token";
    std::vector<std::string> debugLines;
    std::vector<std::string> errorLines;
    std::unique_ptr<MeetingManager> manager;

    explicit Rig(bool withRecorder = true) {
        MeetingManager::Services services;
        services.eventStore = std::make_unique<ClosedCalendar>();
        services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
        services.log = [this](platform::LogLevel level, const std::string& line) {
            if (level == platform::LogLevel::error) errorLines.push_back(line);
        };
        services.debugLine = [this](const std::string& line) { debugLines.push_back(line); };
        services.fetchStreamingToken = [this](std::stop_token) -> std::string {
            if (!token) throw rilo::RiloError::polishFailed("Deepgram token request failed");
            return *token;
        };
        services.recognizers = shop.factory();
        auto audio = std::make_unique<FakeSystemAudio>();
        system = audio.get();
        services.systemAudio = std::move(audio);
        auto ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
        runner = ownRunner.get();
        services.runner = std::move(ownRunner);
        services.notifications = &notifications;
        manager = std::make_unique<MeetingManager>(scheduler, std::move(services));
        manager->configure(withRecorder ? &microphone : nullptr, &engine);
        engine.isLoaded = true;
        deniedObserver = notifications.addObserver(rilo::wrenlyScreenRecordingDenied,
                                                   [this](const platform::Notification&) { ++deniedPosts; });
    }

    void settle() {
        do scheduler.runPending();
        while (runner->runAll());
        scheduler.runPending();
    }
    void start() {
        manager->startRecording();
        settle();
    }
    void stop() {
        manager->stopRecording();
        settle();
    }
    // The live recogniser of one side: the system side's is made first,
    // except for the on-device pair, which is made microphone first.
    [[nodiscard]] std::shared_ptr<FakeRecognizer> them() const { return side(true); }
    [[nodiscard]] std::shared_ptr<FakeRecognizer> you() const { return side(false); }
    void say(const std::shared_ptr<FakeRecognizer>& who, const std::string& text, double after = 0) {
        scheduler.advance(Seconds(after));
        who->say(text);
        settle();
    }
    [[nodiscard]] bool logged(const std::string& line) const {
        return std::find(debugLines.begin(), debugLines.end(), line) != debugLines.end();
    }
    [[nodiscard]] std::ptrdiff_t lineIndex(const std::string& prefix) const {
        for (std::size_t i = 0; i < debugLines.size(); ++i)
            if (debugLines[i].starts_with(prefix)) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    [[nodiscard]] std::vector<std::string> timeline() const {
        std::vector<std::string> lines;
        for (const auto& s : manager->liveTimeline)
            lines.push_back(s.speaker + "|" + s.content + "|" + std::to_string(static_cast<int>(s.timestampSeconds)));
        return lines;
    }

private:
    [[nodiscard]] std::shared_ptr<FakeRecognizer> side(bool systemSide) const {
        const auto onDevice = shop.ofKind("onDevice");
        if (onDevice.size() == 2 && onDevice[0]->started) return systemSide ? onDevice[1] : onDevice[0];
        std::vector<std::shared_ptr<FakeRecognizer>> others;
        for (const auto& r : shop.made)
            if (r->kind != "onDevice") others.push_back(r);
        return others.at(systemSide ? 0 : 1);
    }
};

// --- Start --------------------------------------------------------------------

TEST(MeetingRecordingStart, IsRefusedOutsideIdleAndDetectedWithThePhasesRawValue) {
    for (const auto phase :
         {MeetingPhase::recording, MeetingPhase::processing, MeetingPhase::complete, MeetingPhase::error}) {
        Rig rig;
        rig.manager->phase = phase;
        rig.start();
        EXPECT_THAT(rig.debugLines, ElementsAre("[MeetingManager] startRecording: wrong phase=" +
                                                std::string(rilo::rawValue(phase)) + ", ignoring"));
        EXPECT_THAT(rig.shop.made, IsEmpty());
        EXPECT_EQ(rig.system->starts, 0);
    }
    Rig rig;
    rig.manager->startRecording();
    rig.manager->startRecording();  // before the token arrives
    rig.settle();
    EXPECT_EQ(rig.debugLines.at(1), "[MeetingManager] startRecording: wrong phase=recording, ignoring");
    EXPECT_EQ(rig.microphone.starts, 1);
}

struct ChoiceCase {
    const char* name;
    std::optional<std::string> token;
    std::string firstSetupError;
    std::vector<std::string> kinds;  // system side first
    std::vector<std::string> lines;  // in order
    std::size_t onDeviceSetUps;
};

TEST(MeetingRecordingStart, ChoosesOneKindOfRecogniserForBothSides) {
    const std::vector<ChoiceCase> cases{
        {"token",
         "dg-token",
         "",
         {"cloud", "cloud"},
         {"[MeetingManager] Deepgram key obtained — using Nova-3 multilingual for transcription",
          "[MeetingManager] System audio capture started with live transcription",
          "[MeetingManager] DeepgramLiveRecognizer (mic) started"},
         0},
        {"on-device",
         std::nullopt,
         "",
         {"onDevice", "onDevice"},
         {"[MeetingManager] Deepgram unavailable (Text polishing failed: Deepgram token request failed) — trying "
          "Parakeet EOU offline",
          "[MeetingManager] Parakeet EOU loaded — using on-device transcription",
          "[MeetingManager] Parakeet EOU (sys) started",
          "[MeetingManager] System audio capture started with live transcription",
          "[MeetingManager] Parakeet EOU (mic) started"},
         2},
        {"platform",
         std::nullopt,
         "no models",
         {"platform", "platform"},
         {"[MeetingManager] Parakeet unavailable (no models) — falling back to Apple SFSpeech",
          "[MeetingManager] Apple SFSpeech (sys) started as last-resort fallback",
          "[MeetingManager] System audio capture started with live transcription",
          "[MeetingManager] Apple SFSpeech (mic) started as last-resort fallback"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.token = c.token;
        bool first = true;
        rig.shop.prepare = [&](FakeRecognizer& r) {
            if (r.kind == "onDevice" && first) r.setupError = c.firstSetupError;
            first = false;
        };
        rig.start();
        const auto them = rig.them();
        const auto you = rig.you();
        EXPECT_EQ(them->kind, c.kinds[0]);
        EXPECT_EQ(you->kind, c.kinds[1]);
        EXPECT_TRUE(them->started && you->started);
        std::size_t setUps = 0;
        for (const auto& r : rig.shop.ofKind("onDevice")) setUps += r->setUp;
        EXPECT_EQ(setUps, c.onDeviceSetUps);
        if (c.kinds[0] == "cloud")
            for (const auto& r : {them, you}) {
                EXPECT_EQ(r->apiKey, "dg-token");
                EXPECT_EQ(r->sampleRate, 16000);
                EXPECT_EQ(r->language, "multi");
            }
        if (c.kinds[0] == "platform") {
            EXPECT_EQ(you->language, "en-IN");
        }
        if (!c.firstSetupError.empty()) {
            EXPECT_EQ(rig.shop.ofKind("onDevice").size(), 2u);  // made, never set up
        }
        std::ptrdiff_t previous = -1;
        for (const auto& line : c.lines) {
            const auto at = rig.lineIndex(line);
            EXPECT_GT(at, previous) << line;
            previous = at;
        }
        EXPECT_FALSE(rig.logged("[MeetingManager] DeepgramLiveRecognizer (sys) started"));
        EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] Meeting recording fully started — sysAudio=true, mic=true");
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::recording);

        // Each side's audio reaches its own recogniser.
        rig.system->play();
        rig.microphone.speak();
        rig.microphone.speak();
        EXPECT_EQ(them->buffers.load(), 1);
        EXPECT_EQ(you->buffers.load(), 2);
    }
}

TEST(MeetingRecordingStart, RefusedSystemAudioLeavesTheMicrophoneRecording) {
    for (const bool onDevice : {false, true}) {
        Rig rig;
        if (onDevice) rig.token.reset();
        rig.system->startError = "Screen Recording permission required.";
        rig.start();
        const auto them = rig.them();
        EXPECT_FALSE(rig.manager->isSystemAudioAvailable.get());
        EXPECT_TRUE(them->stopped);
        EXPECT_FALSE(rig.system->callback);
        them->buffers = 0;
        rig.system->play();
        EXPECT_EQ(them->buffers.load(), 0);
        EXPECT_EQ(
            rig.manager->errorMessage.get(),
            "Screen Recording required to capture call audio. Enable Wrenly in Settings > Sound, then try again.");
        EXPECT_EQ(rig.deniedPosts, 1);
        EXPECT_TRUE(rig.logged("[MeetingManager] System audio DENIED: Screen Recording permission required."));
        EXPECT_TRUE(rig.microphone.recording);
        EXPECT_TRUE(rig.you()->started);
        EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] Meeting recording fully started — sysAudio=false, mic=true");
    }
}

TEST(MeetingRecordingStart, ARecogniserThatCannotRunReportsAndTheRecordingGoesOn) {
    Rig rig;
    rig.token.reset();
    rig.shop.prepare = [](FakeRecognizer& r) {
        if (r.kind == "onDevice") r.setupError = "no models";
        if (r.kind == "platform") r.startError = "SFSpeechRecognizer not available";
    };
    rig.start();
    const auto error = rig.lineIndex("[MeetingManager] Mic recognizer error: SFSpeechRecognizer not available");
    const auto started = rig.lineIndex("[MeetingManager] Apple SFSpeech (mic) started as last-resort fallback");
    EXPECT_GE(error, 0);
    EXPECT_GT(started, error);
    EXPECT_THAT(rig.errorLines, ElementsAre("System recognition error: SFSpeechRecognizer not available",
                                            "Mic recognition error: SFSpeechRecognizer not available"));
    EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::recording);
    EXPECT_FALSE(rig.manager->errorMessage.get());
}

TEST(MeetingRecordingStart, TheSharedRecorderIsTakenOverOrReportedWhenItFails) {
    {
        Rig rig;
        rig.microphone.recording = true;  // a dictation still running
        rig.start();
        EXPECT_TRUE(rig.logged("[MeetingManager] WARNING: AudioRecorder already recording — stopping first"));
        EXPECT_EQ(rig.microphone.stops, 1);
        EXPECT_EQ(rig.microphone.starts, 1);
        EXPECT_TRUE(rig.microphone.recording);
    }
    {
        Rig rig;
        rig.microphone.startFails = true;
        rig.start();
        rig.scheduler.advance(Seconds(0.1));
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::recording);
        EXPECT_EQ(rig.manager->errorMessage.get(), "Microphone failed to start. Try restarting the app.");
        EXPECT_TRUE(rig.logged("[MeetingManager] ERROR: Mic failed to start — check permissions or audio device"));
        EXPECT_EQ(rig.manager->micAudioLevel.get(), 0.0f);
        EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] Meeting recording fully started — sysAudio=true, mic=false");
    }
}

TEST(MeetingRecordingStart, LevelsAndTheClockFollowTheRecording) {
    Rig rig;
    rig.start();
    rig.system->levels->yield(0.25f);
    rig.microphone.levels->yield(0.5f);
    rig.scheduler.advance(Seconds(2.5));
    EXPECT_FLOAT_EQ(rig.manager->systemAudioLevel.get(), 0.25f);
    EXPECT_FLOAT_EQ(rig.manager->micAudioLevel.get(), 0.5f);
    EXPECT_DOUBLE_EQ(rig.manager->recordingDuration.get(), 2.0);
    EXPECT_EQ(rig.manager->statusText(), "Recording • 0:02");
    rig.stop();
    EXPECT_EQ(rig.manager->systemAudioLevel.get(), 0.0f);
    EXPECT_EQ(rig.manager->micAudioLevel.get(), 0.0f);
    EXPECT_EQ(rig.scheduler.pendingTimers(), 0u);
}

// --- Live timeline ---------------------------------------------------------------

struct Utterance {
    bool them;
    std::string text;
    double after;  // seconds since the previous one
};

struct MergeCase {
    const char* name;
    std::vector<Utterance> said;
    std::vector<std::string> timeline;  // speaker|content|whole seconds
};

TEST(MeetingLiveTimeline, MergesDropsAndSplitsRecogniserTexts) {
    const std::string ninetyNine =
        "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
        "fifteen sixteen xy";
    const std::string hundred = ninetyNine + "z";
    ASSERT_EQ(ninetyNine.size(), 99u);
    const std::vector<MergeCase> cases{
        {"growing text extends the segment",
         {{false, "Hello there", 1}, {false, "Hello there how are you", 2}},
         {"You|Hello there how are you|1"}},
        {"a repeat is dropped and its characters committed",
         {{true, "okay thanks very much", 0},
          {true, "okay thanks very much Okay thanks very much", 1},
          {true, "okay thanks very much Okay thanks very much and goodbye", 1}},
         {"Them|okay thanks very much and goodbye|0"}},
        {"an overlap of exactly 0.8 is kept",
         {{true, "a b c d e", 0}, {true, "a b c d e a b c d f", 1}},
         {"Them|a b c d e a b c d f|0"}},
        {"overlap is shared words over the larger set: a long segment keeps a short repeat",
         {{true, "a b c d e f g h i j", 0}, {true, "a b c d e f g h i j a b c d e", 1}},
         {"Them|a b c d e f g h i j a b c d e|0"}},
        {"a short segment keeps a long text that contains it",
         {{false, "a b", 0}, {false, "a b a b c d e f g h", 1}},
         {"You|a b a b c d e f g h|0"}},
        {"five of a six-word segment repeated is dropped",
         {{false, "a b c d e f", 0}, {false, "a b c d e f A B C D E", 1}, {false, "a b c d e f A B C D E g", 1}},
         {"You|a b c d e f g|0"}},
        {"a repeat of 100 characters is kept, of 99 dropped",
         {{true, hundred, 0},
          {true, hundred + " " + hundred, 1},
          {false, ninetyNine, 0},
          {false, ninetyNine + " " + ninetyNine, 1}},
         {"Them|" + hundred + " " + hundred + "|0", "You|" + ninetyNine + "|1"}},
        {"exactly 6 s after the segment's start begins a new one",
         {{false, "first words", 0}, {false, "first words more", 5.9}, {false, "first words more again", 0.1}},
         {"You|first words more|0", "You|again|6"}},
        {"the other speaker never merges nor drops",
         {{true, "same words here", 0}, {false, "same words here", 0.5}},
         {"Them|same words here|0", "You|same words here|0"}},
        {"a shrinking text adds nothing until it grows past what was taken",
         {{false, "Hello there friend", 0},
          {false, "Hello", 1},
          {false, "Hello there friend   ", 1},
          {false, "Hello there friend and more", 1}},
         {"You|Hello there friend and more|0"}},
        {"text past the committed end is taken whole, whatever its characters",
         {{false, "👍🏽👍🏽", 0},
          {false, "👍🏽👍🏽 cd efgh", 1},
          {false, "👍🏽👍🏽 cd efgh ijkl", 1}},
         {"You|👍🏽👍🏽 cd efgh ijkl|0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.start();
        for (const auto& u : c.said) rig.say(u.them ? rig.them() : rig.you(), u.text, u.after);
        EXPECT_EQ(rig.timeline(), c.timeline);
    }
}

TEST(MeetingLiveTimeline, TheTranscriptIsRebuiltAndLoggedOnEveryText) {
    Rig rig;
    rig.start();
    rig.say(rig.you(), "   ");
    EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] liveTranscript updated (0 segments, 0 chars)");
    rig.say(rig.you(), "Hi");
    rig.say(rig.them(), "Hello");
    EXPECT_EQ(rig.manager->liveTranscript.get(), "You: Hi\nThem: Hello");
    EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] liveTranscript updated (2 segments, 19 chars)");
    rig.say(rig.them(), "Hello 👍🏽");  // one character as the user sees it
    EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] liveTranscript updated (2 segments, 21 chars)");
    rig.stop();
    rig.manager->phase = MeetingPhase::idle;
    rig.shop.made.clear();
    rig.start();  // a new meeting counts from its own empty transcript
    rig.say(rig.you(), "Yes");
    EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] liveTranscript updated (1 segments, 8 chars)");
}

TEST(MeetingLiveTimeline, TextsAreMergedInTheOrderTheyArrived) {
    Rig rig;
    rig.start();
    rig.you()->say("one");
    rig.them()->say("two");
    rig.you()->say("one three");
    EXPECT_THAT(rig.manager->liveTimeline, IsEmpty());  // merged on the scheduler's thread
    rig.settle();
    EXPECT_EQ(rig.manager->liveTranscript.get(), "You: one\nThem: two\nYou: three");
}

// --- Stop ----------------------------------------------------------------------

TEST(MeetingRecordingStop, IsRefusedOutsideARecordingAndWhileOneRuns) {
    for (const auto phase : {MeetingPhase::idle, MeetingPhase::detected, MeetingPhase::processing,
                             MeetingPhase::complete, MeetingPhase::error}) {
        Rig rig;
        rig.manager->phase = phase;
        rig.stop();
        EXPECT_THAT(rig.debugLines,
                    ElementsAre("[MeetingManager] stopRecording: wrong phase=" + std::string(rilo::rawValue(phase))));
        EXPECT_EQ(rig.manager->phase.get(), phase);
    }
    Rig rig;
    rig.start();
    rig.manager->stopRecording();
    rig.manager->stopRecording();  // while the first waits for the recorder
    rig.settle();
    EXPECT_EQ(rig.lineIndex("[MeetingManager] stopRecording: wrong phase=recording"),
              rig.lineIndex("[MeetingManager] stopRecording — stopping capture") + 1);
    EXPECT_EQ(rig.system->stops, 1);
    EXPECT_EQ(rig.microphone.stops, 1);
    EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::complete);
}

TEST(MeetingRecordingStop, AnEndedCalendarMeetingStopsTheRecording) {
    Rig rig;
    rig.manager->initialize();
    rig.start();
    rilo::CalendarEvent event;
    event.id = "e1";
    event.title = "Standup";
    rig.manager->calendarService().trigger = rilo::MeetingTrigger::ended(event);
    rig.settle();
    EXPECT_TRUE(rig.logged("[MeetingManager] stopRecording — stopping capture"));
    EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::complete);
}

TEST(MeetingRecordingStop, EndsEverythingAndWaitsForTheOnDeviceRecognisers) {
    Rig rig;
    rig.token.reset();
    rig.start();
    rig.you()->finalText = "see you";
    rig.them()->finalText = "bye then";
    std::vector<MeetingPhase> phases;
    auto watch = rig.manager->phase.subscribe([&](const MeetingPhase& p) { phases.push_back(p); });
    rig.stop();
    EXPECT_THAT(phases, ElementsAre(MeetingPhase::recording, MeetingPhase::processing, MeetingPhase::complete));
    EXPECT_TRUE(rig.you()->stopped && rig.them()->stopped);
    EXPECT_FALSE(rig.microphone.recording || rig.system->capturing);
    EXPECT_FALSE(rig.microphone.callback);
    const auto note = rig.manager->currentNote.get();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->transcript, "You: see you\nThem: bye then");
    EXPECT_TRUE(rig.engine.transcribed.empty());
    EXPECT_TRUE(rig.logged("[MeetingManager] Audio collected — sys=6400 bytes, mic=3200 bytes, duration=0s"));
    EXPECT_TRUE(rig.logged("[MeetingManager] Using live timeline: 2 segments, 27 chars"));
    EXPECT_TRUE(rig.logged("[MeetingManager] Note created: Meeting — 27 chars, 2 segments"));
}

TEST(MeetingRecordingStop, TheTextEachStopReturnsReachesTheNote) {
    // Each kind of recogniser finishes its open phrase at the stop and
    // returns the whole text, which the note must hold even when it was
    // never reported as a live text.
    for (const char* kind : {"cloud", "onDevice", "platform"}) {
        SCOPED_TRACE(kind);
        Rig rig;
        if (std::string(kind) != "cloud") rig.token.reset();
        if (std::string(kind) == "platform") rig.shop.prepare = [](FakeRecognizer& r) { r.setupError = "no models"; };
        rig.start();
        ASSERT_EQ(rig.you()->kind, kind);
        rig.say(rig.you(), "see you");
        rig.you()->finalText = "see you next week";
        rig.you()->reportsFinalText = false;
        rig.them()->finalText = "bye";
        rig.them()->reportsFinalText = false;
        // A stop may wait for a decode or for the service's last results,
        // so none may hold the main thread.
        std::vector<bool> stoppedOffMain;
        for (const auto& side : {rig.you(), rig.them()})
            side->whenStopped = [&] { stoppedOffMain.push_back(rig.runner->runningJob()); };
        rig.stop();
        EXPECT_THAT(stoppedOffMain, ElementsAre(true, true));
        const auto note = rig.manager->currentNote.get();
        ASSERT_TRUE(note);
        EXPECT_EQ(note->transcript, "You: see you next week\nThem: bye");
    }
}

struct AudioCase {
    const char* name;
    bool refuseSystem;
    std::optional<rilo::RecordingBytes> system;
    std::optional<rilo::RecordingBytes> microphone;
    std::optional<std::size_t> transcribedBytes;  // none: no batch transcription
};

TEST(MeetingRecordingStop, TranscribesTheSystemAudioElseTheMicrophones) {
    const std::vector<AudioCase> cases{
        {"both sides", false, rilo::RecordingBytes(6400, 0), rilo::RecordingBytes(3200, 0), 6400},
        {"system refused", true, std::nullopt, rilo::RecordingBytes(3200, 0), 3200},
        {"system empty", false, rilo::RecordingBytes(), rilo::RecordingBytes(3200, 0), 3200},
        {"neither", false, rilo::RecordingBytes(), std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.refuseSystem) rig.system->startError = "refused";
        rig.system->captured = c.system;
        rig.microphone.recorded = c.microphone;
        rig.start();
        rig.scheduler.advance(Seconds(30));
        rig.stop();
        if (c.transcribedBytes) {
            EXPECT_THAT(rig.engine.transcribed, ElementsAre(*c.transcribedBytes));
            EXPECT_EQ(rig.engine.lastRate, 16000);
            const auto note = rig.manager->currentNote.get();
            ASSERT_TRUE(note);
            EXPECT_EQ(note->transcript, "Hello there. How are you?");
            ASSERT_EQ(note->segments.size(), 2u);
            EXPECT_EQ(note->segments[0].speaker, "Speaker");
            EXPECT_EQ(note->segments[1].content, "How are you");
            EXPECT_DOUBLE_EQ(note->segments[1].timestampSeconds, 15.0);
            EXPECT_TRUE(rig.logged("[MeetingManager] Using batch transcription: 2 sentences"));
        } else {
            EXPECT_THAT(rig.engine.transcribed, IsEmpty());
            EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::error);
        }
    }
}

TEST(MeetingRecordingStop, WithoutAudioTheLiveTextIsTheOnlySource) {
    {
        Rig rig;
        rig.system->captured.reset();
        rig.microphone.recorded.reset();
        rig.manager->detectedApp = rilo::DetectedMeetingApp{"us.zoom.xos", "Zoom", true};
        rig.start();
        rig.scheduler.advance(Seconds(5));
        rig.stop();
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::error);
        EXPECT_EQ(rig.manager->errorMessage.get(), "No audio was captured. Check Microphone permission.");
        EXPECT_EQ(rig.debugLines.back(),
                  "[MeetingManager] WARNING: No raw audio — falling back to live timeline (0 segments)");
        EXPECT_TRUE(rig.manager->detectedApp.get());  // no clean-up after this error
    }
    {
        // A recording whose only text is the transcript: split into sentences
        // spread over the duration.
        Rig rig;
        rig.system->captured.reset();
        rig.microphone.recorded.reset();
        rig.start();
        rig.manager->liveTranscript = std::string("One. Two! Three?");
        rig.scheduler.advance(Seconds(30));
        rig.stop();
        const auto note = rig.manager->currentNote.get();
        ASSERT_TRUE(note);
        EXPECT_EQ(note->transcript, "One. Two! Three?");
        std::vector<std::string> segments;
        for (const auto& s : note->segments)
            segments.push_back(s.speaker + "|" + s.content + "|" + std::to_string(s.timestampSeconds));
        EXPECT_THAT(segments, ElementsAre("Speaker|One|0.000000", "Speaker|Two|10.000000", "Speaker|Three|20.000000"));
        EXPECT_DOUBLE_EQ(note->durationSeconds, 30.0);
        EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] Note created from live timeline: Meeting — 3 segments");
        EXPECT_EQ(rig.manager->recordingDuration.get(), 0.0);
    }
}

TEST(MeetingRecordingStop, TitlesComeFromTheEventThenTheApplication) {
    struct TitleCase {
        std::optional<std::string> eventTitle;
        std::optional<std::string> appName;
        std::string title;
        std::optional<std::string> meetingApp;
        std::vector<std::string> participants;
    };
    const std::vector<TitleCase> cases{
        {std::nullopt, std::nullopt, "Meeting", std::nullopt, {}},
        {std::nullopt, "Zoom", "Zoom Call", "Zoom", {}},
        {"", "Zoom", "", "Zoom", {"Ann"}},
        {"Standup", std::nullopt, "Standup", std::nullopt, {"Ann"}},
    };
    for (const auto& c : cases) {
        Rig rig;
        if (c.eventTitle) {
            rilo::CalendarEvent event;
            event.id = "e";
            event.title = *c.eventTitle;
            event.participants = {"Ann"};
            rig.manager->detectedEvent = event;
        }
        if (c.appName) rig.manager->detectedApp = rilo::DetectedMeetingApp{"id", *c.appName, true};
        rig.start();
        rig.stop();
        const auto note = rig.manager->currentNote.get();
        ASSERT_TRUE(note);
        EXPECT_EQ(note->title, c.title);
        EXPECT_EQ(note->meetingApp, c.meetingApp);
        EXPECT_EQ(note->participants, c.participants);
        EXPECT_FALSE(rig.manager->detectedEvent.get() || rig.manager->detectedApp.get());
    }
}

TEST(MeetingRecordingStop, WithoutAStartTimeTheNoteLastsNoTime) {
    Rig rig;
    rig.manager->phase = MeetingPhase::recording;  // as if no start had set the time
    rig.system->capturing = true;
    rig.system->levels = rilo::LevelStream::make();
    rig.scheduler.advance(Seconds(30));
    rig.stop();
    const auto note = rig.manager->currentNote.get();
    ASSERT_TRUE(note);
    EXPECT_EQ(note->startTime, note->endTime);
    EXPECT_EQ(note->durationSeconds, 0.0);
    for (const auto& s : note->segments) EXPECT_EQ(s.timestampSeconds, 0.0);
}

TEST(MeetingRecordingStop, TheEngineIsNeededOnlyForTheBatchTranscription) {
    {
        Rig rig;
        rig.engine.isLoaded = false;
        rig.start();
        rig.say(rig.you(), "Hi");
        rig.stop();
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::complete);
        EXPECT_EQ(rig.manager->currentNote.get()->transcript, "You: Hi");
    }
    for (const bool loaded : {false, true}) {
        Rig rig;
        rig.engine.isLoaded = loaded;
        rig.engine.answer.reset();
        rig.manager->detectedApp = rilo::DetectedMeetingApp{"id", "Zoom", true};
        rig.start();
        rig.scheduler.advance(Seconds(3));
        rig.stop();
        const std::string description =
            loaded ? "recogniser failed" : "Model is not loaded. Please wait for initialization.";
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::error);
        EXPECT_EQ(rig.manager->errorMessage.get(), "Failed to transcribe: " + description);
        EXPECT_EQ(rig.debugLines.back(), "[MeetingManager] Transcription failed: " + description);
        EXPECT_FALSE(rig.manager->currentNote.get());
        EXPECT_FALSE(rig.manager->detectedApp.get());
        EXPECT_EQ(rig.manager->recordingDuration.get(), 0.0);
    }
}

// --- What a recording leaves behind -----------------------------------------------

TEST(MeetingRecordingLifecycle, ANewRecordingStartsFromEmptyText) {
    Rig rig;
    rig.start();
    rig.say(rig.you(), "first meeting");
    rig.stop();
    rig.manager->phase = MeetingPhase::idle;
    std::vector<std::string> published;
    auto watch = rig.manager->liveTranscript.subscribe([&](const std::string& t) { published.push_back(t); });
    rig.start();
    EXPECT_THAT(published, ElementsAre("You: first meeting", ""));
    EXPECT_THAT(rig.manager->liveTimeline, IsEmpty());
}

TEST(MeetingRecordingLifecycle, NoRecorderEndsWhatTheStartBegan) {
    Rig rig(false);
    rig.start();
    EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::error);
    EXPECT_EQ(rig.manager->errorMessage.get(), "Microphone not available. Check permissions.");
    EXPECT_TRUE(rig.logged("[MeetingManager] ERROR: audioRecorder is nil — cannot record"));
    EXPECT_FALSE(rig.system->capturing);
    EXPECT_TRUE(rig.them()->stopped);
    EXPECT_EQ(rig.manager->systemAudioLevel.get(), 0.0f);
    EXPECT_EQ(rig.scheduler.pendingTimers(), 0u);  // neither clock nor level task
}

TEST(MeetingRecordingLifecycle, ResetOrDismissalDuringARecordingEndsIt) {
    for (const bool dismiss : {false, true}) {
        Rig rig;
        rig.start();
        const auto you = rig.you();
        you->say("late words");  // queued before the reset, merged after it
        if (dismiss)
            rig.manager->dismissDetection();
        else
            rig.manager->reset();
        rig.settle();
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::idle);
        EXPECT_FALSE(rig.system->capturing || rig.microphone.recording);
        EXPECT_TRUE(you->stopped && rig.them()->stopped);
        EXPECT_THAT(rig.manager->liveTimeline, IsEmpty());
        EXPECT_EQ(rig.scheduler.pendingTimers(), 0u);
        EXPECT_FALSE(rig.manager->currentNote.get());
        rig.start();  // and a new one can begin
        EXPECT_EQ(rig.manager->phase.get(), MeetingPhase::recording);
        EXPECT_TRUE(rig.system->capturing && rig.microphone.recording);
    }
}

TEST(MeetingRecordingLifecycle, AStopDuringTheStartLeavesNothingRunning) {
    Rig rig;
    rig.token.reset();
    rig.manager->startRecording();
    rig.manager->stopRecording();  // while the token is still awaited
    rig.settle();
    EXPECT_FALSE(rig.system->capturing || rig.microphone.recording);
    for (const auto& r : rig.shop.made) EXPECT_FALSE(r->started && !r->stopped);
    EXPECT_EQ(rig.scheduler.pendingTimers(), 0u);
    EXPECT_NE(rig.manager->phase.get(), MeetingPhase::recording);
}

}  // namespace
