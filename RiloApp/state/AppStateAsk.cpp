// Ask mode (a spoken instruction applied to the selected text by the web
// service, the answer pasted over the selection) and screenshot analysis (the
// main display described by the web service, the answer on the clipboard).
#include "RiloApp/state/AppState.h"
#include "RiloApp/state/AppStateInternal.h"
#include "RiloApp/state/Base64.h"
#include "core/ContextType.h"
#include "core/DesktopPlaces.h"
#include "core/UnicodeText.h"

namespace rilo {

using appstate::stateLog;
using platform::LogLevel;

namespace {

constexpr int sampleRate = 16000;
constexpr double askListeningLimit = 30.0;
constexpr double activationPause = 0.15;
constexpr double confirmationTime = 1.2;
constexpr double screenshotJPEGQuality = 0.6;

}  // namespace

void AppState::startAskMode() {
    if (phase.get() == Phase::askListening) {
        stopAskRecording();
        return;
    }
    if (phase.get() != Phase::idle) return;
    if (!requireAuth()) return;
    targetApp_ = services_.workspace->frontmostApplication();
    wrenlyLog("[Wrenly] startAskMode — targetApp=" + targetName());
    if (!services_.textInjector->hasAccessibilityPermission()) {
        services_.textInjector->requestAccessibilityPermission();
        errorMessage = std::string("Grant Accessibility permission to Wrenly: switch on assistive technologies in ") +
                       desktop_places::accessibilitySettings + ", then try again.";
        resetAfterDelay();
        return;
    }
    currentMode = Mode::ask;
    phase = Phase::askListening;
    const std::uint64_t ask = ++askGeneration_;
    askStopping_ = false;
    askTimer_.cancel();

    // The selection is copied before the microphone starts.
    std::weak_ptr<bool> alive = alive_;
    services_.textInjector->captureSelectedTextViaClipboard([this, alive, ask](std::optional<std::string> selection) {
        if (!alive.lock() || ask != askGeneration_) return;
        askSelectedText = selection.value_or(std::string());
        const std::string captured = askSelectedText.get();
        if (!captured.empty())
            wrenlyLog("[Wrenly] Ask Mode: captured " + std::to_string(unicode_text::characterCount(captured)) +
                      " chars of selected text");
        else
            wrenlyLog("[Wrenly] Ask Mode: no text captured — user can still dictate a standalone command");
        beginAskListening(ask);
    });
}

void AppState::beginAskListening(std::uint64_t ask) {
    // Stopped while the selection was being copied: starting the microphone
    // now would leave it running with nobody to stop it.
    if (phase.get() != Phase::askListening || ask != askGeneration_) return;
    RecorderPort* recorder = services_.audioRecorder.get();
    offMain<std::shared_ptr<LevelStream>>(
        true, [recorder](std::stop_token) { return recorder->startRecording(); },
        [this, ask](Outcome<std::shared_ptr<LevelStream>> outcome) {
            if (ask != askGeneration_) return;
            wrenlyLog("[Wrenly] Ask Mode: recording started");
            if (phase.get() == Phase::askListening)
                startLevelForwarding(outcome.value && *outcome.value ? *outcome.value : LevelStream::makeFinished());
            // This Ask's own limit: a timer of an earlier Ask never stops it.
            askTimer_ = scheduler_.after(platform::Seconds(askListeningLimit), [this, ask] {
                if (ask != askGeneration_ || phase.get() != Phase::askListening) return;
                wrenlyLog("[Wrenly] Ask Mode: auto-stopping after 30s");
                stopAskRecording();
            });
        });
}

void AppState::stopAskRecording() {
    if (phase.get() != Phase::askListening || askStopping_) return;
    // The phase stays "listening" until the audio is handed over; a second
    // press or this Ask's time limit must not start a second stop meanwhile.
    askStopping_ = true;
    ++askGeneration_;
    askTimer_.cancel();
    stopLevelForwarding();
    RecorderPort* recorder = services_.audioRecorder.get();
    offMain<std::optional<RecordingBytes>>(
        true, [recorder](std::stop_token) { return recorder->stopRecording(); },
        [this](Outcome<std::optional<RecordingBytes>> outcome) {
            if (outcome.value && *outcome.value && !(*outcome.value)->empty()) {
                processAskMode(std::move(**outcome.value));
                return;
            }
            wrenlyLog("[Wrenly] Ask Mode: no audio captured");
            phase = Phase::idle;
        });
}

void AppState::processAskMode(RecordingBytes audioData) {
    phase = Phase::askProcessing;
    auto& platformEngine = *services_.speechEngine;
    auto& onDevice = *services_.parakeetEngine;
    if (!platformEngine.isLoaded.get() && !onDevice.isLoaded.get()) {
        phase = Phase::error;
        errorMessage = std::string("Speech recognition not available. Install the ") +
                       desktop_places::speechRecognitionPackage + " package.";
        resetAfterDelay();
        return;
    }
    SpeechEngineProtocol* engine = settings.get().sttEngine == STTEngineType::parakeet && onDevice.isLoaded.get()
                                       ? static_cast<SpeechEngineProtocol*>(&onDevice)
                                       : &platformEngine;
    auto fail = [this](const std::string& description) {
        phase = Phase::error;
        errorMessage = "Ask Mode failed: " + description;
        wrenlyLog("[Wrenly] Ask Mode error: " + description);
        resetAfterDelay();
    };
    offMain<std::string>(
        false,
        [engine, audio = std::move(audioData)](std::stop_token) { return engine->transcribe(audio, sampleRate); },
        [this, fail](Outcome<std::string> transcript) {
            if (!transcript.value) {
                fail(transcript.error);
                return;
            }
            const std::string command = unicode_text::trimmed(*transcript.value);
            wrenlyLog("[Wrenly] Ask Mode: voice command = \"" + loggable(command) + "\"");
            if (command.empty()) {
                wrenlyLog("[Wrenly] Ask Mode: empty transcription — aborting");
                phase = Phase::idle;
                return;
            }
            if (!services_.apiClient->isLoggedIn()) {
                // Shown as a failure, so that the reset returns the phase.
                phase = Phase::error;
                errorMessage = std::string("Sign in to use Ask Mode AI features");
                resetAfterDelay();
                return;
            }
            const std::optional<std::string_view> bundle =
                targetApp_ && targetApp_->bundleIdentifier
                    ? std::optional<std::string_view>(*targetApp_->bundleIdentifier)
                    : std::nullopt;
            const std::string context(rawValue(targetApp_ ? contextTypeFrom(bundle) : ContextType::general));
            WebServicePort* api = services_.apiClient;
            offMain<std::string>(
                false,
                [api, selected = askSelectedText.get(), command, context](std::stop_token stop) {
                    return api->askTransform(selected, command, context, stop);
                },
                [this, command, fail](Outcome<std::string> answer) {
                    if (!answer.value) {
                        fail(answer.error);
                        return;
                    }
                    askAnswered(command, std::move(answer));
                });
        });
}

void AppState::askAnswered(const std::string& command, Outcome<std::string> outcome) {
    const std::string answer = std::move(*outcome.value);
    askResult = answer;
    wrenlyLog("[Wrenly] Ask Mode: got result (" + std::to_string(unicode_text::characterCount(answer)) +
              " chars) — injecting into " + targetName());
    phase = Phase::injecting;
    auto paste = [this, command, answer] {
        try {
            services_.textInjector->injectViaClipboard(answer);
        } catch (const std::exception&) {
            // The answer is still in the history and in askResult.
        }
        const DictationEntry entry(
            platform::Uuid::random(), "Ask: " + command + "\nOriginal: " + askSelectedText.get(), answer,
            targetApp_ && targetApp_->localizedName ? *targetApp_->localizedName : std::string("Ask Mode"), 0.0,
            spaceSeparatedWordCount(answer), scheduler_.clock().now());
        keepInHistory(entry);
        after(confirmationTime, [this] {
            phase = Phase::idle;
            wrenlyLog("[Wrenly] Ask Mode: complete");
        });
    };
    if (targetApp_ && !isOwnApplication(targetApp_)) {
        services_.workspace->activate(*targetApp_);
        after(activationPause, std::move(paste));
        return;
    }
    paste();
}

// --- Screenshot analysis ---------------------------------------------------

void AppState::captureScreenshot() {
    if (phase.get() != Phase::idle) return;
    wrenlyLog("[Wrenly] captureScreenshot triggered");
    phase = Phase::screenshotCapturing;
    post([this] {
        const auto image = services_.screenCapture->captureMainDisplayJPEG(screenshotJPEGQuality);
        if (!image) {
            phase = Phase::error;
            errorMessage = std::string("Failed to capture screenshot");
            resetAfterDelay();
            return;
        }
        std::string encoded = base64Encoded(*image);
        phase = Phase::screenshotProcessing;
        if (!services_.apiClient->isLoggedIn()) {
            phase = Phase::error;
            errorMessage = std::string("Sign in to use screenshot analysis");
            resetAfterDelay();
            return;
        }
        WebServicePort* api = services_.apiClient;
        offMain<std::string>(
            false,
            [api, encoded = std::move(encoded)](std::stop_token stop) {
                return api->analyzeImage(encoded, std::nullopt, stop);
            },
            [this](Outcome<std::string> outcome) { finishScreenshot(std::move(outcome)); });
    });
}

void AppState::finishScreenshot(Outcome<std::string> outcome) {
    if (!outcome.value) {
        phase = Phase::error;
        errorMessage = outcome.error;
        resetAfterDelay();
        return;
    }
    const std::string answer = std::move(*outcome.value);
    askResult = answer;
    services_.clipboard->clear();
    services_.clipboard->setText(answer);
    const DictationEntry entry(platform::Uuid::random(), "Screenshot analysis", answer, "Screenshot", 0.0,
                               spaceSeparatedWordCount(answer), scheduler_.clock().now());
    keepInHistory(entry);
    phase = Phase::injecting;
    stateLog(LogLevel::info, "Screenshot analysis complete — result copied to clipboard");
    after(confirmationTime, [this] { phase = Phase::idle; });
}

}  // namespace rilo
