// The practice dictation's attempts: key, recorder, recogniser and status.
#include "RiloApp/onboarding/OnboardingDictationManager.h"

#include <mutex>
#include <stdexcept>

#include "core/RiloConstants.h"
#include "core/UnicodeText.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/foundation/PlatformLog.h"

namespace rilo {

namespace {

constexpr int sampleRate = 16000;
// The practice meter redraws at most this often, so reading the level stream
// on a short timer shows every level without a thread per recording.
constexpr platform::Seconds levelInterval{0.05};

}  // namespace

OnboardingDictationManager::OnboardingDictationManager(Services services)
    : services_(std::move(services)),
      scheduler_(services_.scheduler ? *services_.scheduler
                                     : throw std::invalid_argument("the practice dictation needs a scheduler")) {
    if (!services_.audioRecorder || !services_.speechEngine || !services_.keyMonitor)
        throw std::invalid_argument("the practice dictation needs a recorder, a recogniser and a key monitor");
    if (!services_.runner) services_.runner = std::make_unique<ThreadTaskRunner>();
}

OnboardingDictationManager::~OnboardingDictationManager() {
    stopListeningForHotkey();
    *alive_ = false;
}

bool OnboardingDictationManager::isModelReady() const {
    const auto kind = status.get().kind();
    return kind == DictationStatus::Kind::ready || kind == DictationStatus::Kind::done;
}

void OnboardingDictationManager::onMain(std::function<void()> then) {
    std::weak_ptr<bool> alive = alive_;
    scheduler_.post([alive, then = std::move(then)] {
        if (alive.lock()) then();
    });
}

DictationStatus OnboardingDictationManager::restingStatus() const {
    return services_.speechEngine->isLoaded.get() ? DictationStatus::ready() : DictationStatus::idle();
}

// --- Set-up and the key --------------------------------------------------

void OnboardingDictationManager::setupSpeech() {
    if (status.get() != DictationStatus::idle()) return;
    status = DictationStatus::settingUp();
    std::weak_ptr<bool> alive = alive_;
    SpeechEngineProtocol* engine = services_.speechEngine.get();
    platform::Scheduler* scheduler = &scheduler_;
    services_.runner->run([this, alive, engine, scheduler](std::stop_token) {
        const bool ready = engine->setup();
        scheduler->post([this, alive, ready] {
            if (!alive.lock()) return;
            // An attempt or a reset that came meanwhile has the newer word; a
            // press refused while the recogniser was still loading has not.
            const DictationStatus now = status.get();
            if (now != DictationStatus::settingUp() && now != DictationStatus::error(notReadyText)) return;
            status = ready ? DictationStatus::ready() : DictationStatus::error(setupFailedText);
        });
    });
}

void OnboardingDictationManager::startListeningForHotkey() {
    stopListeningForHotkey();
    disableMacOSDictation();
    listening_ = std::make_shared<bool>(true);
    std::weak_ptr<bool> watch = listening_;
    platform::Scheduler* scheduler = &scheduler_;
    // Key events arrive on the monitor's thread; they are only read there and
    // decided on the main thread, and they are never held back from other
    // applications.
    services_.keyMonitor->setHandler([this, watch, scheduler](const platform::KeyEvent& event) {
        if (event.kind != platform::KeyEvent::Kind::flagsChanged || event.keyCode != platform::keycode::function)
            return;
        scheduler->post([this, watch, event] {
            if (watch.lock()) handleKey(event);
        });
    });
}

void OnboardingDictationManager::stopListeningForHotkey() {
    if (!listening_) return;
    services_.keyMonitor->setHandler(nullptr);
    listening_.reset();
}

void OnboardingDictationManager::handleKey(const platform::KeyEvent& event) {
    const bool functionDown = (event.flags & platform::kFlagFunction) != 0;
    const bool recording = status.get() == DictationStatus::recording();
    if (functionDown && !recording) {
        startRecording();
    } else if (!functionDown && recording) {
        stopRecording();
    }
}

void OnboardingDictationManager::disableMacOSDictation() {
    static std::once_flag logged;
    std::call_once(logged, [] {
        platform::systemLog(RiloConstants::bundleIdentifier, "OnboardingDictationManager", platform::LogLevel::info,
                            "System dictation defaults have no counterpart on this desktop; nothing written");
    });
}

// --- Attempts --------------------------------------------------------------

void OnboardingDictationManager::startRecording() {
    if (!services_.speechEngine->isLoaded.get()) {
        status = DictationStatus::error(notReadyText);
        return;
    }
    // The recording under way goes on; one stop will end it.
    if (recordingOpen_) return;
    const std::uint64_t attempt = ++attempt_;
    recordingOpen_ = true;
    transcribedText = std::string();
    status = DictationStatus::recording();

    std::weak_ptr<bool> alive = alive_;
    RecorderPort* recorder = services_.audioRecorder.get();
    platform::Scheduler* scheduler = &scheduler_;
    services_.runner->runInOrder([this, alive, recorder, scheduler, attempt](std::stop_token) {
        auto stream = recorder->startRecording();
        scheduler->post([this, alive, attempt, stream] {
            if (alive.lock()) startLevelTask(attempt, stream);
        });
    });
}

void OnboardingDictationManager::startLevelTask(std::uint64_t attempt, std::shared_ptr<LevelStream> stream) {
    // A stop or reset that came before the recorder started has already
    // ended this recording; its levels are not shown.
    if (attempt != attempt_ || !recordingOpen_ || !stream) return;
    audioLevelTask_ = scheduler_.every(levelInterval, [this, stream] {
        const bool finished = stream->isFinished();
        for (const float level : stream->drain()) audioLevel = level;
        if (finished) cancelLevelTask();
    });
}

void OnboardingDictationManager::cancelLevelTask() {
    if (!audioLevelTask_.active()) return;
    audioLevelTask_.cancel();
    audioLevel = 0.0f;
}

void OnboardingDictationManager::stopRecording() {
    if (!recordingOpen_) return;
    recordingOpen_ = false;
    cancelLevelTask();
    const std::uint64_t attempt = attempt_;
    std::weak_ptr<bool> alive = alive_;
    RecorderPort* recorder = services_.audioRecorder.get();
    platform::Scheduler* scheduler = &scheduler_;
    services_.runner->runInOrder([this, alive, recorder, scheduler, attempt](std::stop_token) {
        auto recording = recorder->stopRecording();
        scheduler->post([this, alive, attempt, recording = std::move(recording)]() mutable {
            if (alive.lock()) finishStop(attempt, std::move(recording));
        });
    });
}

void OnboardingDictationManager::finishStop(std::uint64_t attempt, std::optional<RecordingBytes> recording) {
    if (attempt != attempt_) return;
    if (!recording || recording->empty()) {
        status = restingStatus();
        audioLevel = 0.0f;
        return;
    }
    audioLevel = 0.0f;
    status = DictationStatus::transcribing();
    std::weak_ptr<bool> alive = alive_;
    SpeechEngineProtocol* engine = services_.speechEngine.get();
    platform::Scheduler* scheduler = &scheduler_;
    services_.runner->run([this, alive, engine, scheduler, attempt, audio = std::move(*recording)](std::stop_token) {
        std::optional<std::string> text;
        std::string failure;
        try {
            text = engine->transcribe(audio, sampleRate);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "Unknown error";
        }
        scheduler->post([this, alive, attempt, text = std::move(text), failure = std::move(failure)] {
            if (alive.lock()) finishTranscription(attempt, text, failure);
        });
    });
}

void OnboardingDictationManager::finishTranscription(std::uint64_t attempt, std::optional<std::string> text,
                                                     const std::string& failure) {
    // A newer attempt owns the status and the transcript now.
    if (attempt != attempt_) return;
    if (!text) {
        // The engines' own transcription error already reads "Transcription failed: …".
        status = DictationStatus::error(
            failure.starts_with(transcriptionFailedPrefix) ? failure : transcriptionFailedPrefix + failure);
        return;
    }
    const std::string result = unicode_text::trimmed(*text);
    if (result.empty()) {
        status = DictationStatus::ready();
        return;
    }
    transcribedText = result;
    hasDictatedOnce = true;
    status = DictationStatus::done(result);
}

void OnboardingDictationManager::reset() {
    cancelLevelTask();
    if (recordingOpen_) {
        recordingOpen_ = false;
        RecorderPort* recorder = services_.audioRecorder.get();
        services_.runner->runInOrder(
            [recorder](std::stop_token) { [[maybe_unused]] auto discarded = recorder->stopRecording(); });
    }
    ++attempt_;  // whatever is still under way belongs to no attempt now
    audioLevel = 0.0f;
    transcribedText = std::string();
    hasDictatedOnce = false;
    status = restingStatus();
}

}  // namespace rilo
