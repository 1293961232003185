// Recording a meeting with the real parts: the test PulseAudio daemon's null
// sink stands for the call's sound ("Them") and its virtual microphone for the
// user ("You"); espeak-ng speaks into each at its own moment. The web service
// refuses the streaming token, so the on-device recognisers are tried: with
// the scripted end-of-utterance models served by the local hub, or with no
// models at all, when the platform recognisers take over. The platform
// engine transcribes the recording when no live text came.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "RiloApp/state/AudioRecorderAdapter.h"
#include "Sonavex/shared/Repo.h"
#include "audio/AudioRecorder.h"
#include "audio/SystemAudioCapture.h"
#include "meeting/MeetingManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualScheduler.h"
#include "stt/AppleSpeechEngine.h"
#include "tests/RiloApp/state/RealTimeLoop.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/streaming/StreamingTestSupport.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/audio/TestHome.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/meeting/RecordingFakes.h"
#include "tests/meeting/RefusingWebService.h"
#include "tests/support/LocalHub.h"

namespace {

using namespace std::chrono_literals;
using hubtest::ScopedEnvironment;
using rilo::MeetingManager;
using rilo::MeetingPhase;

const auto* const scratchHome = ::testing::AddGlobalTestEnvironment(new testaudio::ScratchHome);
const auto* const liveSources = ::testing::AddGlobalTestEnvironment(new testaudio::LiveSources);

enum class Recognition { scriptedModels, noModels, silent };

struct Session {
    explicit Session(Recognition recognition, std::string monitor = platform::PulseAudioInput::systemAudio) {
        if (recognition == Recognition::scriptedModels)
            hub.addFolder(sonavex::remotePath(sonavex::Repo::parakeetEou320), "320ms", streamingtest::eouModelFolder());
        platform::installMainScheduler(&scheduler);

        MeetingManager::Services services;
        services.eventStore = std::make_unique<meetingtest::ClosedCalendar>();
        services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
        services.debugLine = [this](const std::string& line) {
            std::lock_guard lock(linesMutex);
            debugLines.push_back(line);
        };
        services.fetchStreamingToken = [this](std::stop_token stop) { return service.fetchStreamingToken(stop); };
        if (recognition == Recognition::silent) services.recognizers = silent.factory();
        services.systemAudio =
            std::make_unique<rilo::SystemAudioCaptureSource>(std::make_unique<rilo::SystemAudioCapture>(monitor));
        services.notifications = &notifications;
        manager = std::make_unique<MeetingManager>(scheduler, std::move(services));
        EXPECT_TRUE(engine.setup());
        manager->configure(&microphone, &engine);
    }
    ~Session() {
        manager.reset();
        platform::installMainScheduler(nullptr);
    }

    [[nodiscard]] bool logged(const std::string& prefix) {
        std::lock_guard lock(linesMutex);
        return std::any_of(debugLines.begin(), debugLines.end(),
                           [&](const std::string& line) { return line.starts_with(prefix); });
    }
    // Starts, lets each side speak in turn, and stops; the note or the error
    // is in place when this returns.
    void record(const std::string& them, const std::string& you) {
        manager->startRecording();
        ASSERT_TRUE(loop.pumpUntil([&] { return logged("[MeetingManager] Meeting recording fully started"); }, 120s));
        loop.pumpFor(300ms);
        testaudio::play(testaudio::makeSpeech(scratch.path(), "them", them));
        loop.pumpFor(1500ms);
        testaudio::play(testaudio::makeSpeech(scratch.path(), "you", you), "mic_sink");
        loop.pumpFor(1500ms);
        manager->stopRecording();
        ASSERT_TRUE(loop.pumpUntil(
            [&] {
                const auto phase = manager->phase.get();
                return phase == MeetingPhase::complete || phase == MeetingPhase::error;
            },
            120s));
    }
    [[nodiscard]] std::set<std::string> speakers() const {
        std::set<std::string> found;
        if (const auto note = manager->currentNote.get())
            for (const auto& segment : note->segments)
                if (!segment.content.empty()) found.insert(segment.speaker);
        return found;
    }

    testsupport::LocalHub hub;
    hubtest::ScratchFolder scratch;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment data{"XDG_DATA_HOME", scratch.path().string()};
    ScopedEnvironment cache{"XDG_CACHE_HOME", scratch.path().string()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment hubToken{"HF_TOKEN", std::nullopt};
    meetingtest::RefusingWebService service;
    platform::ManualScheduler scheduler;
    testsupport::RealTimeLoop loop{scheduler};
    platform::NotificationCenter notifications;
    meetingtest::FakeDesktop desktop;
    meetingtest::RecognizerShop silent;  // recognisers that never hear a word
    rilo::AudioRecorder recorder;
    rilo::AudioRecorderAdapter microphone{recorder};
    rilo::AppleSpeechEngine engine;
    std::mutex linesMutex;
    std::vector<std::string> debugLines;
    std::unique_ptr<MeetingManager> manager;
};

const std::string themWords = "the budget for next quarter is approved";
const std::string youWords = "thank you I will send the report tomorrow";

}  // namespace

TEST(MeetingRecordingSession, OnDeviceRecognisersHearBothSidesAndTheStopWaitsForThem) {
    Session session(Recognition::scriptedModels);
    session.record(themWords, youWords);
    EXPECT_TRUE(
        session.logged("[MeetingManager] Deepgram unavailable (Text polishing failed: Deepgram token request "
                       "failed) — trying Parakeet EOU offline"));
    EXPECT_TRUE(session.logged("[MeetingManager] Parakeet EOU loaded — using on-device transcription"));
    EXPECT_EQ(session.service.tokenRequests(), 1u);
    ASSERT_EQ(session.manager->phase.get(), MeetingPhase::complete) << session.manager->errorMessage.get().value_or("");
    EXPECT_TRUE(session.logged("[MeetingManager] Using live timeline"));
    EXPECT_EQ(session.speakers(), (std::set<std::string>{"You", "Them"}));
}

TEST(MeetingRecordingSession, WithoutOnDeviceModelsThePlatformRecognisersHearBothSides) {
    Session session(Recognition::noModels);
    session.record(themWords, youWords);
    EXPECT_TRUE(session.logged("[MeetingManager] Parakeet unavailable ("));
    EXPECT_TRUE(session.logged("[MeetingManager] Apple SFSpeech (sys) started as last-resort fallback"));
    ASSERT_EQ(session.manager->phase.get(), MeetingPhase::complete) << session.manager->errorMessage.get().value_or("");
    EXPECT_EQ(session.speakers(), (std::set<std::string>{"You", "Them"}));
}

TEST(MeetingRecordingSession, WithoutLiveTextThePlatformEngineTranscribesTheSystemAudio) {
    Session session(Recognition::silent);
    session.record(themWords, youWords);
    ASSERT_EQ(session.manager->phase.get(), MeetingPhase::complete) << session.manager->errorMessage.get().value_or("");
    EXPECT_TRUE(session.logged("[MeetingManager] Using batch transcription: "));
    EXPECT_EQ(session.speakers(), (std::set<std::string>{"Speaker"}));
    EXPECT_FALSE(session.manager->currentNote.get()->transcript.empty());
}

TEST(MeetingRecordingSession, AMissingMonitorLeavesANoteFromTheMicrophoneAlone) {
    Session session(Recognition::silent, "no_such_sink.monitor");
    int denied = 0;
    auto watch = session.notifications.addObserver(rilo::wrenlyScreenRecordingDenied,
                                                   [&](const platform::Notification&) { ++denied; });
    session.record(themWords, youWords);
    EXPECT_EQ(denied, 1);
    EXPECT_TRUE(session.logged("[MeetingManager] System audio DENIED: "));
    ASSERT_EQ(session.manager->phase.get(), MeetingPhase::complete) << session.manager->errorMessage.get().value_or("");
    EXPECT_TRUE(session.logged("[MeetingManager] Audio collected — sys=0 bytes, mic="));
    EXPECT_FALSE(session.manager->currentNote.get()->transcript.empty()) << "the microphone's words";
}
