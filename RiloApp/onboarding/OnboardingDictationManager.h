// The practice dictation of the onboarding: while the dictation key (the
// right Control key held alone) is held, the microphone records; on release
// the recording is transcribed by the platform recogniser, and the status,
// the live input level and the transcript are published for the two practice
// steps. It has its own recorder, recogniser and key monitor, separate from
// the application state's, because the application's own hot keys and
// engines are set up only once the onboarding is complete.
//
// Every public operation runs on the main thread (the scheduler's). Recorder
// calls block, so they run on the task runner's ordered queue, in the order
// the key went down and up; transcriptions run beside it. Their results come
// back through the scheduler, and only the newest attempt may touch the
// status or the transcript.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "RiloApp/onboarding/DictationStatus.h"
#include "audio/RecorderPort.h"
#include "core/TaskRunner.h"
#include "audio/LevelStream.h"
#include "audio/RecordingBytes.h"
#include "platform/desktop/KeyMonitor.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"
#include "stt/SpeechEngineProtocol.h"

namespace rilo {

class OnboardingDictationManager {
public:
    // The manager owns everything here except the scheduler, which must
    // outlive it.
    struct Services {
        platform::Scheduler* scheduler = nullptr;
        std::unique_ptr<RecorderPort> audioRecorder;
        std::unique_ptr<SpeechEngineProtocol> speechEngine;  // the platform recogniser
        std::unique_ptr<platform::KeyMonitor> keyMonitor;
        std::unique_ptr<TaskRunner> runner;  // ThreadTaskRunner when empty
    };

    static constexpr const char* setupFailedText =
        "Voice recognition not available. Check Settings > Privacy > Speech Recognition.";
    static constexpr const char* notReadyText = "Voice recognition not ready";
    static constexpr const char* transcriptionFailedPrefix = "Transcription failed: ";

    // Throws std::invalid_argument when a service is missing.
    explicit OnboardingDictationManager(Services services);
    ~OnboardingDictationManager();
    OnboardingDictationManager(const OnboardingDictationManager&) = delete;
    OnboardingDictationManager& operator=(const OnboardingDictationManager&) = delete;

    platform::Published<DictationStatus> status{DictationStatus::idle()};
    platform::Published<float> audioLevel{0.0f};
    platform::Published<std::string> transcribedText{std::string()};
    platform::Published<bool> hasDictatedOnce{false};

    // Ready for the record button: the recogniser is loaded and no attempt is under way.
    [[nodiscard]] bool isModelReady() const;

    // Sets up the recogniser; acts only while the status is idle.
    void setupSpeech();
    // Watches the dictation key until stopListeningForHotkey(); calling it
    // again replaces the earlier watch. No key is grabbed or swallowed.
    void startListeningForHotkey();
    void stopListeningForHotkey();
    [[nodiscard]] bool isListeningForHotkey() const { return listening_ != nullptr; }
    // Discards any running recording without transcribing it and clears the attempt.
    void reset();
    void startRecording();
    void stopRecording();

    [[nodiscard]] RecorderPort& audioRecorder() { return *services_.audioRecorder; }
    [[nodiscard]] SpeechEngineProtocol& speechEngine() { return *services_.speechEngine; }

    // The system's own dictation on the Fn key has no counterpart here; only
    // says so in the log, once per process.
    static void disableMacOSDictation();

private:
    void handleKey(const platform::KeyEvent& event);
    void startLevelTask(std::uint64_t attempt, std::shared_ptr<LevelStream> stream);
    void cancelLevelTask();
    void finishStop(std::uint64_t attempt, std::optional<RecordingBytes> recording);
    void finishTranscription(std::uint64_t attempt, std::optional<std::string> text, const std::string& failure);
    [[nodiscard]] DictationStatus restingStatus() const;
    // Runs `then` on the main thread unless the manager has gone by then.
    void onMain(std::function<void()> then);

    Services services_;
    platform::Scheduler& scheduler_;

    // Each recording started is one attempt; results of an older attempt
    // than the newest, or of one that reset() cleared, change nothing.
    std::uint64_t attempt_ = 0;
    bool recordingOpen_ = false;  // a start went to the recorder and its stop has not
    platform::Subscription audioLevelTask_;
    std::shared_ptr<bool> listening_;  // ends with each watch of the key

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace rilo
