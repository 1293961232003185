// Recording a meeting with the real parts: the test PulseAudio daemon's null
// sink stands for the call's sound ("Them") and its virtual microphone for the
// user ("You"); espeak-ng speaks into each at its own moment. The web service
// refuses the streaming token, so the on-device recognisers are tried: with
// the scripted end-of-utterance models served by the local hub, or with no
// models at all, when the platform recognisers take over. The platform
// engine transcribes the recording when no live text came. Recordings of
// people reading (Debian's pocketsphinx-testdata) show that the note is made
// of the platform recognisers' own words.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <set>
#include <source_location>
#include <sstream>
#include <tuple>
#include <unordered_set>

#include "RiloApp/state/AudioRecorderAdapter.h"
#include "Sonavex/shared/Repo.h"
#include "audio/AudioRecorder.h"
#include "audio/SystemAudioCapture.h"
#include "meeting/MeetingManager.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ManualScheduler.h"
#include "platform/speech/PocketSphinxRecognizer.h"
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
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using hubtest::ScopedEnvironment;
using rilo::MeetingManager;
using rilo::MeetingPhase;

const auto* const scratchHome = ::testing::AddGlobalTestEnvironment(new testaudio::ScratchHome);
const auto* const liveSources = ::testing::AddGlobalTestEnvironment(new testaudio::LiveSources);

enum class Recognition { scriptedModels, noModels, silent };

// A real recogniser that keeps the final text its stop returns.
class KeepsFinalText final : public rilo::MeetingLiveRecognizer {
public:
    explicit KeepsFinalText(std::shared_ptr<rilo::MeetingLiveRecognizer> real) : real_(std::move(real)) {}
    void setOnPartialTranscript(TextCallback callback) override { real_->setOnPartialTranscript(std::move(callback)); }
    void setOnError(TextCallback callback) override { real_->setOnError(std::move(callback)); }
    void start() override { real_->start(); }
    void append(const platform::AudioPCMBuffer& buffer) override { real_->append(buffer); }
    std::string stop() override { return finalText = real_->stop(); }
    std::string finalText;

private:
    std::shared_ptr<rilo::MeetingLiveRecognizer> real_;
};

std::vector<std::string> wordsOf(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// The recogniser's dictionary: the first field of each line, without the
// "(2)" that marks a second pronunciation.
std::unordered_set<std::string> dictionaryWords() {
    std::ifstream file(platform::PocketSphinxRecognizer::defaultModelFolder() / "cmudict-en-us.dict");
    std::unordered_set<std::string> words;
    for (std::string line; std::getline(file, line);) {
        std::string word = line.substr(0, line.find(' '));
        words.insert(word.substr(0, word.find('(')));
    }
    return words;
}

// Word error rate of `text` against `reference`: edits over reference words.
double wordErrorRate(const std::string& text, const std::string& reference) {
    const auto hypothesis = wordsOf(text);
    const auto truth = wordsOf(reference);
    std::vector<std::size_t> row(hypothesis.size() + 1);
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= truth.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (truth[i - 1] == hypothesis[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return truth.empty() ? 0.0 : static_cast<double>(row.back()) / static_cast<double>(truth.size());
}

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
        if (recognition == Recognition::noModels) {
            services.recognizers = rilo::MeetingLiveRecognizer::realRecognizers(scheduler);
            services.recognizers.makePlatform = [this,
                                                 make = services.recognizers.makePlatform](const std::string& locale) {
                platformMade.push_back(std::make_shared<KeepsFinalText>(make(locale)));
                return platformMade.back();
            };
        }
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
    // A failure in it is traced to the test's line that recorded.
    void record(const std::string& them, const std::string& you,
                const std::source_location& where = std::source_location::current()) {
        recordFiles(testaudio::makeSpeech(scratch.path(), "them", them),
                    testaudio::makeSpeech(scratch.path(), "you", you), where);
    }
    void recordFiles(const std::filesystem::path& them, const std::filesystem::path& you,
                     const std::source_location& where = std::source_location::current()) {
        const ::testing::ScopedTrace recordedAt(where.file_name(), static_cast<int>(where.line()), "recorded here");
        manager->startRecording();
        ASSERT_TRUE(
            loop.pumpUntil([&] { return logged("[MeetingManager] Meeting recording fully started"); },
                           testsupport::hangBound(), where));
        const auto recordingStarted = std::chrono::steady_clock::now();
        loop.pumpFor(300ms);
        testaudio::play(them);
        loop.pumpFor(1500ms);
        testaudio::play(you, "mic_sink");
        loop.pumpFor(1500ms);
        manager->stopRecording();
        // The stop decodes what both sides recorded, however long a loaded
        // machine takes over it.
        const std::chrono::duration<double> recorded = std::chrono::steady_clock::now() - recordingStarted;
        ASSERT_TRUE(loop.pumpUntil(
            [&] {
                const auto phase = manager->phase.get();
                return phase == MeetingPhase::complete || phase == MeetingPhase::error;
            },
            testsupport::decodingBound(2 * recorded.count()), where))
            << "the stop did not end";
    }
    // The words of one speaker's segments of the note, in order.
    [[nodiscard]] std::string noteText(const std::string& speaker) const {
        std::string text;
        if (const auto note = manager->currentNote.get())
            for (const auto& segment : note->segments)
                if (segment.speaker == speaker) text += (text.empty() ? "" : " ") + segment.content;
        return text;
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
    std::vector<std::shared_ptr<KeepsFinalText>> platformMade;  // the system side's first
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

TEST(MeetingRecordingSession, ReadSpeechBecomesANoteOfThePlatformRecognisersOwnWords) {
    Session session(Recognition::noModels);
    const auto them = testaudio::readSpeech(session.scratch.path(), "numbers");
    const auto you = testaudio::readSpeech(session.scratch.path(), "something");
    session.recordFiles(them, you);
    ASSERT_EQ(session.manager->phase.get(), MeetingPhase::complete) << session.manager->errorMessage.get().value_or("");
    EXPECT_TRUE(session.logged("[MeetingManager] Using live timeline"));
    ASSERT_EQ(session.platformMade.size(), 2u);

    const auto dictionary = dictionaryWords();
    ASSERT_GT(dictionary.size(), 100000u);
    const std::vector<std::tuple<std::string, std::string, std::filesystem::path>> sides{
        {"Them", session.platformMade[0]->finalText, them}, {"You", session.platformMade[1]->finalText, you}};
    for (const auto& [speaker, finalText, file] : sides) {
        SCOPED_TRACE(speaker);
        const std::string note = session.noteText(speaker);
        // For the record: the live note against one batch decode of the same
        // recording (live and batch decodes differ from run to run).
        const auto audio = testaudio::readWav(file);
        const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(audio.samples.data()),
                                                  audio.samples.size() * sizeof(float));
        const std::string batch = session.engine.transcribe(bytes, 16000);
        std::cout << speaker << " note: " << note << "\n"
                  << speaker << " batch: " << batch << "\n"
                  << speaker << " word error rate of the note against the batch text: " << wordErrorRate(note, batch)
                  << std::endl;

        EXPECT_FALSE(note.empty());
        EXPECT_EQ(wordsOf(note), wordsOf(finalText)) << "the note holds the recogniser's own final text";
        for (const auto& word : wordsOf(note)) EXPECT_TRUE(dictionary.contains(word)) << word;
    }
}
