// One dictation from the hot key to the history: recording, the choice of
// engine and the transcription, voice shortcuts, polish, the suffix, the
// insertion into the application that was in front, and the records.
#include <chrono>
#include <cstdio>

#include "RiloApp/state/AppState.h"
#include "RiloApp/state/AppStateInternal.h"
#include "core/DesktopPlaces.h"
#include "core/FuzzyMatch.h"
#include "core/UnicodeText.h"
#include "core/UsageEvent.h"
#include "stt/TextSnippets.h"

namespace rilo {

using appstate::stateLog;
using appstate::text;
using platform::LogLevel;

namespace {

constexpr int sampleRate = 16000;
constexpr int recorderWaitSteps = 20;
constexpr double recorderWaitStep = 0.05;
constexpr double activationPause = 0.15;
constexpr double returnKeyDelay = 0.08;
constexpr std::int64_t shortcutMaxDistance = 2;

double secondsBetween(platform::TimePoint start, platform::TimePoint end) {
    return std::chrono::duration<double>(end - start).count();
}

}  // namespace

std::string AppState::targetName() const {
    return targetApp_ && targetApp_->localizedName ? *targetApp_->localizedName : "nil";
}

bool AppState::isOwnApplication(const std::optional<platform::RunningApplication>& app) const {
    const std::optional<std::string> own{std::string(RiloConstants::bundleIdentifier)};
    return app && app->bundleIdentifier == own;
}

// --- Recording -------------------------------------------------------------

void AppState::startDictation() {
    if (phase.get() != Phase::idle) {
        wrenlyLog("[Wrenly] startDictation SKIPPED — phase=" + std::string(rawValue(phase.get())));
        return;
    }
    if (!requireAuth()) return;
    phaseBeforeDictation_.reset();
    currentMode = Mode::dictation;
    recordingReady_ = false;
    stopInProgress_ = false;
    targetApp_ = services_.workspace->frontmostApplication();
    wrenlyLog("[Wrenly] startDictation — targetApp=" + targetName() + ", previousPhase=nil");
    phase = Phase::recording;

    using Started = std::pair<std::shared_ptr<LevelStream>, bool>;
    RecorderPort* recorder = services_.audioRecorder.get();
    offMain<Started>(
        true,
        [recorder](std::stop_token) {
            auto stream = recorder->startRecording();
            return Started{stream, recorder->isRecording()};
        },
        [this](Outcome<Started> outcome) {
            const bool recording = outcome.value && outcome.value->second;
            wrenlyLog(std::string("[Wrenly] startDictation: engine started, isRecording=") + text(recording));
            recordingReady_ = true;
            startLevelForwarding(outcome.value && outcome.value->first ? outcome.value->first
                                                                       : LevelStream::makeFinished());
        });
}

void AppState::startLevelForwarding(std::shared_ptr<LevelStream> stream) {
    // The orb redraws at most this often, so reading the stream on a short
    // timer shows every level without a thread per recording.
    audioLevelTask_ = scheduler_.every(platform::Seconds(recorderWaitStep), [this, stream] {
        const bool finished = stream->isFinished();
        for (const float level : stream->drain()) audioLevel = level;
        if (finished) stopLevelForwarding();
    });
}

void AppState::stopLevelForwarding() {
    if (!audioLevelTask_.active()) return;
    audioLevelTask_.cancel();
    audioLevel = 0.0f;
}

void AppState::stopDictation() {
    if (phase.get() != Phase::recording || currentMode.get() != Mode::dictation) {
        wrenlyLog("[Wrenly] stopDictation SKIPPED — phase=" + std::string(rawValue(phase.get())) +
                  ", mode=" + std::string(rawValue(currentMode.get())));
        return;
    }
    // The phase stays "recording" until processing begins; a second stop in
    // that time would only race the first for the recording.
    if (stopInProgress_) {
        wrenlyLog("[Wrenly] stopDictation SKIPPED — a stop is already in progress");
        return;
    }
    stopInProgress_ = true;
    wrenlyLog(std::string("[Wrenly] stopDictation — recordingReady=") + text(recordingReady_));
    stopLevelForwarding();
    if (recordingReady_) {
        waitForRecorderThenStop(recorderWaitSteps);
        return;
    }
    wrenlyLog("[Wrenly] stopDictation: waiting for engine to start...");
    waitForRecorderThenStop(0);
}

void AppState::waitForRecorderThenStop(int sleepsSoFar) {
    if (sleepsSoFar < recorderWaitSteps) {
        after(recorderWaitStep, [this, sleepsSoFar] {
            const int sleeps = sleepsSoFar + 1;
            if (recordingReady_ || sleeps == recorderWaitSteps) {
                wrenlyLog(std::string("[Wrenly] stopDictation: waited, recordingReady=") + text(recordingReady_));
                waitForRecorderThenStop(recorderWaitSteps);
            } else {
                waitForRecorderThenStop(sleeps);
            }
        });
        return;
    }
    RecorderPort* recorder = services_.audioRecorder.get();
    offMain<std::optional<RecordingBytes>>(
        true, [recorder](std::stop_token) { return recorder->stopRecording(); },
        [this](Outcome<std::optional<RecordingBytes>> outcome) {
            finishStop(outcome.value ? std::move(*outcome.value) : std::nullopt);
        });
}

void AppState::finishStop(std::optional<RecordingBytes> bytes) {
    const std::size_t count = bytes ? bytes->size() : 0;
    wrenlyLog("[Wrenly] stopDictation: got " + std::to_string(count) + " bytes of audio");
    auto done = [this] {
        services_.hotkeyManager->clearToggleMode();
        stopInProgress_ = false;
    };
    if (count > 0) {
        processDictation(std::move(*bytes), std::move(done));
        return;
    }
    wrenlyLog("[Wrenly] stopDictation: NO audio data — restoring phase");
    returnToPhaseBeforeDictation();
    done();
}

void AppState::toggleDictation() {
    if (phase.get() == Phase::recording && currentMode.get() == Mode::dictation) {
        wrenlyLog("[Wrenly] toggleDictation → stop");
        stopDictation();
    } else if (phase.get() == Phase::idle) {
        wrenlyLog("[Wrenly] toggleDictation → start (from phase=" + std::string(rawValue(phase.get())) + ")");
        startDictation();
    }
}

// --- Processing ------------------------------------------------------------

void AppState::processDictation(RecordingBytes audioData, std::function<void()> done) {
    const auto start = scheduler_.clock().now();
    wrenlyLog("[Wrenly] processDictation: " + std::to_string(audioData.size()) + " bytes");
    phase = Phase::transcribing;

    SpeechEngineProtocol* engine = nullptr;
    if (settings.get().sttEngine == STTEngineType::parakeet && services_.parakeetEngine->isLoaded.get()) {
        wrenlyLog("[Wrenly] processDictation: using Parakeet TDT");
        engine = services_.parakeetEngine.get();
    } else if (services_.speechEngine->isLoaded.get()) {
        wrenlyLog("[Wrenly] processDictation: using Apple SFSpeech");
        engine = services_.speechEngine.get();
    } else {
        wrenlyLog("[Wrenly] processDictation: no speech engine available");
        phase = Phase::error;
        errorMessage = std::string("Speech recognition not available");
        resetAfterDelay();
        done();
        return;
    }
    offMain<std::string>(
        false,
        [engine, audio = std::move(audioData)](std::stop_token) { return engine->transcribe(audio, sampleRate); },
        [this, start, done = std::move(done)](Outcome<std::string> outcome) mutable {
            afterTranscription(start, std::move(outcome), std::move(done));
        });
}

void AppState::afterTranscription(platform::TimePoint start, Outcome<std::string> outcome, std::function<void()> done) {
    if (!outcome.value) {
        phase = Phase::error;
        errorMessage = outcome.error;
        stateLog(LogLevel::error, "Dictation failed: " + outcome.error);
        resetAfterDelay();
        done();
        return;
    }
    const std::string raw = std::move(*outcome.value);
    lastTranscript = raw;
    wrenlyLog("[Wrenly] processDictation: transcribed " + std::to_string(unicode_text::characterCount(raw)) +
              " chars — \"" + loggable(prefixCharacters(raw, 100)) + "\"");
    const std::string utterance = unicode_text::trimmed(raw);
    if (utterance.empty()) {
        returnToPhaseBeforeDictation();
        done();
        return;
    }

    // The whole utterance must be the command (give or take two edits): a
    // command inside a longer sentence is ordinary dictation.
    for (const VoiceShortcut& shortcut : shortcuts.get()) {
        if (levenshteinDistance(shortcut.command, utterance) > shortcutMaxDistance) continue;
        const std::string expansion =
            shortcut.expandedText(settings.get().userName, services_.clipboard->text(), scheduler_.clock().now());
        finishText(start, raw, expansion, std::move(done));
        return;
    }

    phase = Phase::polishing;
    const AppContext context = services_.textInjector->getFocusedAppContext();
    if (!services_.apiClient->isLoggedIn()) {
        finishText(start, raw, raw, std::move(done));
        return;
    }
    std::vector<std::string> words;
    for (const CustomWord& word : customWords.get()) words.push_back(word.text);
    WebServicePort* api = services_.apiClient;
    offMain<std::string>(
        false,
        [api, raw, contextName = std::string(rawValue(context.contextType)), words](std::stop_token stop) {
            return api->polish(raw, contextName, words, stop);
        },
        [this, start, raw, done = std::move(done)](Outcome<std::string> polished) mutable {
            if (!polished.value) stateLog(LogLevel::error, "API polish failed: " + polished.error);
            finishText(start, raw, polished.value ? *polished.value : raw, std::move(done));
        });
}

void AppState::finishText(platform::TimePoint start, const std::string& rawTranscript, const std::string& baseText,
                          std::function<void()> done) {
    const std::string textToInsert = baseText + std::string(characters(settings.get().dictationSuffix));
    lastPolished = baseText;
    insertText(start, rawTranscript, baseText, textToInsert, std::move(done));
}

// --- Output ----------------------------------------------------------------

void AppState::insertText(platform::TimePoint start, const std::string& rawTranscript, const std::string& baseText,
                          const std::string& textToInsert, std::function<void()> done) {
    phase = Phase::injecting;
    auto insert = [this, start, rawTranscript, baseText, textToInsert, done = std::move(done)]() mutable {
        auto& injector = *services_.textInjector;
        const AppSettings current = settings.get();
        const bool trusted = injector.hasAccessibilityPermission();
        wrenlyLog(std::string("[Wrenly] Injecting text: axTrusted=") + text(trusted) + ", clipboardFallback=" +
                  text(current.clipboardFallback) + ", suffix=" + std::string(rawValue(current.dictationSuffix)) +
                  ", autoEnter=" + text(current.autoEnterAfterDictation) + ", targetApp=" + targetName());
        stateLog(LogLevel::info, std::string("Injecting text (axTrusted=") + text(trusted) +
                                     ", clipboardFallback=" + text(current.clipboardFallback) + ")");
        if (trusted && current.clipboardFallback) {
            try {
                injector.injectViaClipboard(textToInsert);
            } catch (const std::exception& failure) {
                phase = Phase::error;
                errorMessage = std::string(failure.what());
                stateLog(LogLevel::error, std::string("Dictation failed: ") + failure.what());
                resetAfterDelay();
                done();
                return;
            }
        } else if (trusted) {
            try {
                injector.injectText(textToInsert);
            } catch (const std::exception& failure) {
                stateLog(LogLevel::error,
                         std::string("AX injection failed, falling back to clipboard: ") + failure.what());
                try {
                    injector.injectViaClipboard(textToInsert);
                } catch (const std::exception&) {
                    // Nothing more to try; the text is still in the history.
                }
            }
        } else {
            stateLog(LogLevel::error, std::string("Accessibility NOT granted — placing text on clipboard. User must ") +
                                          desktop_places::pasteKeys + " manually or grant Accessibility in " +
                                          desktop_places::accessibilitySettings);
            services_.clipboard->clear();
            services_.clipboard->setText(textToInsert);
            errorMessage = std::string("Text copied — press ") + desktop_places::pasteKeys +
                           " to paste. Grant Accessibility permission for auto-paste.";
        }
        if (trusted && current.autoEnterAfterDictation) {
            after(returnKeyDelay, [this, start, rawTranscript, baseText, done = std::move(done)]() mutable {
                (void)services_.textInjector->simulateEnter();
                recordDictation(start, rawTranscript, baseText, std::move(done));
            });
            return;
        }
        recordDictation(start, rawTranscript, baseText, std::move(done));
    };
    if (targetApp_ && !isOwnApplication(targetApp_)) {
        services_.workspace->activate(*targetApp_);
        after(activationPause, std::move(insert));
        return;
    }
    insert();
}

void AppState::recordDictation(platform::TimePoint start, const std::string& rawTranscript, const std::string& baseText,
                               std::function<void()> done) {
    const auto now = scheduler_.clock().now();
    const double duration = secondsBetween(start, now);
    const AppContext context = services_.textInjector->getFocusedAppContext();
    const std::string contextName(rawValue(context.contextType));

    UsageEvent event;
    event.id = platform::Uuid::random();
    event.durationSeconds = duration;
    event.tokenCount = static_cast<std::int64_t>(unicode_text::characterCount(baseText) / 4);
    event.context = contextName;
    event.timestamp = now;
    event.synced = false;
    writeToStore("usage event", [&] { storage_->logUsageEvent(event); });

    const DictationEntry entry(platform::Uuid::random(), rawTranscript, baseText,
                               context.appName ? *context.appName : contextName, duration,
                               spaceSeparatedWordCount(baseText), now);
    keepInHistory(entry);
    try {
        stats = storage_->getDictationStats();
    } catch (const std::exception& failure) {
        // The figures on screen stay as they were.
        stateLog(LogLevel::error, std::string("Statistics could not be read: ") + failure.what());
        stats = stats.get();
    }

    RecorderPort* recorder = services_.audioRecorder.get();
    offMain<Done>(
        true,
        [recorder](std::stop_token) {
            if (recorder->hasMicrophonePermission()) recorder->preWarm();
            return Done{};
        },
        [this, length = unicode_text::characterCount(baseText), duration, done = std::move(done)](Outcome<Done>) {
            returnToPhaseBeforeDictation();
            char seconds[32];
            std::snprintf(seconds, sizeof seconds, "%.1f", duration);
            stateLog(LogLevel::info, "Dictation complete: " + std::to_string(length) + " chars in " + seconds + "s");
            done();
        });
}

void AppState::keepInHistory(const DictationEntry& entry) {
    if (settings.get().privateMode) return;
    writeToStore("dictation history", [&] { storage_->saveDictation(entry); });
    addToHistory(entry);
}

std::string AppState::loggable(const std::string& spokenText) const {
    return settings.get().privateMode ? std::string("<private>") : spokenText;
}

void AppState::addToHistory(const DictationEntry& entry) {
    auto history = dictationHistory.get();
    history.insert(history.begin(), entry);
    if (history.size() > historyLimit) history.resize(historyLimit);
    dictationHistory = std::move(history);
}

}  // namespace rilo
