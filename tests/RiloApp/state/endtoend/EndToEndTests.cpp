// One dictation through the real parts: the store in a temporary folder, the
// microphone recorder on the test daemon's virtual microphone fed with
// espeak-ng speech, and the platform recogniser. Only the insertion and the
// web service are fakes. Time is real here: the scheduler is advanced with
// the clock on the wall.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../AppStateFixture.h"
#include "../RealTimeLoop.h"
#include "RiloApp/state/AudioRecorderAdapter.h"
#include "stt/AppleSpeechEngine.h"
#include "tests/audio/SpeechAudio.h"

using namespace rilo;
using namespace std::chrono_literals;
using Phase = AppState::Phase;

using testsupport::RealTimeLoop;

TEST(DictationEndToEnd, SpeechOnTheMicrophoneEndsUpInsertedAndInTheHistory) {
    testaudio::ScratchFolder scratch;
    const auto speech = testaudio::makeSpeech(scratch.path(), "dictation", "please send the report to the team today");

    testsupport::AppStateFixture f(false);
    AudioRecorder recorder;
    auto adapter = std::make_unique<AudioRecorderAdapter>(recorder);

    AppState::Services services;
    services.databaseURL = f.databaseURL();
    services.secrets = &f.secrets;
    services.scheduler = &f.scheduler;
    services.audioRecorder = std::move(adapter);
    services.speechEngine = std::make_unique<AppleSpeechEngine>();
    services.parakeetEngine = std::make_unique<testsupport::FakeOnDeviceEngine>();
    auto injector = std::make_unique<testsupport::FakeInjector>();
    auto* inserted = injector.get();
    services.textInjector = std::move(injector);
    services.hotkeyManager = std::make_unique<testsupport::FakeHotkeys>();
    services.apiClient = &f.web;
    services.workspace = &f.workspace;
    services.clipboard = &f.clipboard;
    services.isAccessibilityTrusted = [] { return true; };
    services.screenCapture = std::make_unique<testsupport::FakeScreenCapture>();
    services.notifications = &f.notifications;  // a real task runner: the default
    f.web.polishAnswer = std::nullopt;          // the raw transcript goes on
    AppState state(std::move(services));
    RealTimeLoop loop{f.scheduler};

    bool initialized = false;
    state.initialize([&] { initialized = true; });
    ASSERT_TRUE(loop.pumpUntil([&] { return initialized; }));
    ASSERT_TRUE(state.isModelLoaded.get()) << "the platform recogniser needs its en-us model";

    state.startDictation();
    ASSERT_TRUE(loop.pumpUntil([&] { return recorder.isRecording(); }));
    const auto opened = std::chrono::steady_clock::now();
    loop.pumpFor(300ms);
    const pid_t player = testaudio::spawn({"paplay", "--device=mic_sink", speech.string()});
    ASSERT_TRUE(loop.pumpUntil([&] {
        int status = 0;
        return waitpid(player, &status, WNOHANG) == player;
    }));
    // The recorder gets the microphone's audio a little late, on a busy
    // machine later still: the dictation ends once the recording holds the
    // speech and half a second more.
    const double heard = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count() + 0.5;
    ASSERT_TRUE(loop.pumpUntil([&] { return recorder.recordingDuration() >= heard; }))
        << recorder.recordingDuration() << " s recorded";
    state.stopDictation();
    ASSERT_TRUE(loop.pumpUntil([&] {
        return !state.dictationHistory.get().empty() && state.phase.get() == Phase::idle;
    })) << "phase "
        << rawValue(state.phase.get());

    EXPECT_EQ(f.states(), (std::vector<std::string>{"recording", "transcribing", "polishing", "injecting", "idle"}));
    ASSERT_EQ(inserted->calls.size(), 1u);
    const std::string text = inserted->calls.front().text;
    EXPECT_FALSE(state.lastTranscript.get().empty());
    EXPECT_EQ(text, state.lastTranscript.get() + " ");
    EXPECT_EQ(f.web.polished, std::vector<std::string>{state.lastTranscript.get()});

    const auto stored = state.storage().getRecentDictations(-1);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front().rawText, state.lastTranscript.get());
    const auto events = state.storage().getUnsyncedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events.front().context, "email");
    EXPECT_GT(events.front().durationSeconds, 0.0);
    EXPECT_FALSE(recorder.isRecording());
}
