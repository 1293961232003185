// Recording a meeting and building its note: the two sides with one live
// recogniser each, the live timeline their texts are merged into, and the
// stop that ends everything the start began and turns the timeline (or one
// batch transcription) into the meeting's note.
//
// The manager stays on the scheduler's thread. Every call that blocks (the
// token request, model set-ups, capture and recorder calls, the on-device
// recognisers' stops, the transcription) runs on the task runner and its
// result comes back through the scheduler.
#include <cstdio>
#include <unordered_set>

#include "core/DesktopPlaces.h"
#include "core/RiloError.h"
#include "core/UnicodeText.h"
#include "meeting/MeetingManager.h"
#include "platform/foundation/Uuid.h"
#include "stt/SpeechEngineProtocol.h"

namespace rilo {

namespace {

constexpr double clockPeriod = 1.0;
constexpr int cloudSampleRate = 16000;
constexpr const char* cloudLanguage = "multi";
constexpr const char* platformLocale = "en-IN";
constexpr const char* micSpeaker = "You";
constexpr const char* systemSpeaker = "Them";
constexpr const char* batchSpeaker = "Speaker";
constexpr double repeatThreshold = 0.8;
constexpr std::size_t repeatLengthLimit = 99;
constexpr double mergeWindow = 6.0;
constexpr int batchSampleRate = 16000;

const char* text(bool value) {
    return value ? "true" : "false";
}

std::string seconds(double value) {
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%.0f", value);
    return formatted;
}

template <typename T>
struct Outcome {
    std::optional<T> value;
    std::string error;  // the error's description when `value` is empty
};
struct Done {};

template <typename Work>
using ResultOf = std::conditional_t<std::is_void_v<std::invoke_result_t<Work, std::stop_token>>, Done,
                                    std::invoke_result_t<Work, std::stop_token>>;

std::unordered_set<std::string> wordsOf(const std::string& text) {
    const std::string lower = unicode_text::lowercased(text);
    std::unordered_set<std::string> words;
    std::size_t start = 0;
    while (start <= lower.size()) {
        const std::size_t space = lower.find(' ', start);
        const std::size_t end = space == std::string::npos ? lower.size() : space;
        if (end > start) words.insert(lower.substr(start, end - start));
        if (space == std::string::npos) break;
        start = space + 1;
    }
    return words;
}

// How far the new words repeat the last segment's: shared words over the
// larger set; none when either text has no words.
std::optional<double> wordOverlap(const std::string& last, const std::string& next) {
    const auto lastWords = wordsOf(last);
    const auto nextWords = wordsOf(next);
    if (lastWords.empty() || nextWords.empty()) return std::nullopt;
    std::size_t shared = 0;
    for (const auto& word : nextWords) shared += lastWords.count(word);
    return static_cast<double>(shared) / static_cast<double>(std::max(lastWords.size(), nextWords.size()));
}

std::string transcriptLines(const std::vector<TranscriptSegment>& timeline) {
    std::size_t size = 0;
    for (const auto& segment : timeline) size += segment.speaker.size() + segment.content.size() + 3;
    std::string lines;
    lines.reserve(size);
    for (const auto& segment : timeline) {
        if (!lines.empty()) lines += '\n';
        lines += segment.speaker;
        lines += ": ";
        lines += segment.content;
    }
    return lines;
}

}  // namespace

// --- Waiting off the main thread ---------------------------------------------

template <typename Work, typename Then>
void MeetingManager::offMain(bool ordered, Work work, Then then) {
    using T = ResultOf<Work>;
    platform::Scheduler* scheduler = &scheduler_;
    std::weak_ptr<MeetingManager*> weak = self_;
    TaskRunner::Job job = [scheduler, weak, work = std::move(work),
                           then = std::move(then)](std::stop_token stop) mutable {
        Outcome<T> outcome;
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<Work, std::stop_token>>) {
                work(stop);
                outcome.value = Done{};
            } else {
                outcome.value = work(stop);
            }
        } catch (const std::exception& failure) {
            outcome.error = failure.what();
        } catch (...) {
            outcome.error = "Unknown error";
        }
        scheduler->post([weak, then = std::move(then), outcome = std::move(outcome)]() mutable {
            if (auto self = weak.lock(); self && *self) then(std::move(outcome));
        });
    };
    if (ordered)
        runner_->runInOrder(std::move(job));
    else
        runner_->run(std::move(job));
}

// --- Start -------------------------------------------------------------------

void MeetingManager::startRecording() {
    const MeetingPhase current = phase.get();
    if (current != MeetingPhase::idle && current != MeetingPhase::detected) {
        log("[MeetingManager] startRecording: wrong phase=" + std::string(rawValue(current)) + ", ignoring");
        return;
    }
    log("[MeetingManager] startRecording — beginning setup");
    phase = MeetingPhase::recording;
    recordingStartTime_ = scheduler_.clock().now();
    errorMessage = std::nullopt;
    const std::uint64_t run = ++recordingRun_;
    startingRun_ = run;
    stopping_ = false;
    recorderStarted_ = false;

    std::weak_ptr<MeetingManager*> weak = self_;
    durationTimer_ = scheduler_.every(platform::Seconds(clockPeriod), [weak] {
        auto self = weak.lock();
        if (!self || !*self) return;
        MeetingManager& manager = **self;
        if (manager.recordingStartTime_)
            manager.recordingDuration =
                platform::Seconds(manager.scheduler_.clock().now() - *manager.recordingStartTime_).count();
    });

    liveTimeline.clear();
    lastMicCommittedLength_ = 0;
    lastSysCommittedLength_ = 0;
    lastMicCommittedBytes_ = 0;
    lastSysCommittedBytes_ = 0;
    liveTranscriptCount_ = {};
    // A new meeting starts from empty text, so that neither the panel nor a
    // silent meeting's note shows the previous meeting's words.
    liveTranscript = std::string();

    offMain(
        false, [fetch = fetchStreamingToken_](std::stop_token stop) { return fetch(stop); },
        [this, run](Outcome<std::string> token) {
            if (startingRun_ != run) return;
            continueWithToken(run, std::move(token.value), token.error);
        });
}

void MeetingManager::continueWithToken(std::uint64_t run, std::optional<std::string> token,
                                       const std::string& failure) {
    if (token) {
        deepgramKey_ = std::move(token);
        log("[MeetingManager] Deepgram key obtained — using Nova-3 multilingual for transcription");
        startSystemSide(run);
        return;
    }
    deepgramKey_.reset();
    log("[MeetingManager] Deepgram unavailable (" + failure + ") — trying Parakeet EOU offline");
    auto mic = recognizers_.makeOnDevice();
    auto sys = recognizers_.makeOnDevice();
    // The second set-up runs only after the first succeeded.
    offMain(
        false,
        [mic, sys](std::stop_token) {
            mic->setup();
            sys->setup();
        },
        [this, run, mic, sys](Outcome<Done> setUp) {
            if (startingRun_ != run) return;
            if (setUp.value) {
                pkMicRecognizer_ = mic;
                pkSysRecognizer_ = sys;
                parakeetAvailable_ = true;
                log("[MeetingManager] Parakeet EOU loaded — using on-device transcription");
            } else {
                parakeetAvailable_ = false;
                log("[MeetingManager] Parakeet unavailable (" + setUp.error + ") — falling back to Apple SFSpeech");
            }
            startSystemSide(run);
        });
}

std::shared_ptr<MeetingLiveRecognizer> MeetingManager::startSideRecognizer(Side side, std::uint64_t run) {
    const bool system = side == Side::system;
    std::shared_ptr<MeetingLiveRecognizer> recognizer;
    std::shared_ptr<MeetingLiveRecognizer>* field = nullptr;
    std::string line;
    if (deepgramKey_) {
        recognizer = recognizers_.makeCloud(*deepgramKey_, cloudSampleRate, cloudLanguage);
        field = system ? &dgSysRecognizer_ : &dgMicRecognizer_;
        if (!system) line = "[MeetingManager] DeepgramLiveRecognizer (mic) started";
    } else if (parakeetAvailable_ && (system ? pkSysRecognizer_ : pkMicRecognizer_)) {
        recognizer = system ? pkSysRecognizer_ : pkMicRecognizer_;
        line = system ? "[MeetingManager] Parakeet EOU (sys) started" : "[MeetingManager] Parakeet EOU (mic) started";
    } else {
        recognizer = recognizers_.makePlatform(platformLocale);
        field = system ? &systemRecognizer_ : &liveRecognizer_;
        line = system ? "[MeetingManager] Apple SFSpeech (sys) started as last-resort fallback"
                      : "[MeetingManager] Apple SFSpeech (mic) started as last-resort fallback";
    }

    std::weak_ptr<MeetingManager*> weak = self_;
    platform::Scheduler* scheduler = &scheduler_;
    recognizer->setOnPartialTranscript([weak, scheduler, side, run](const std::string& fullText) {
        scheduler->post([weak, side, run, fullText] {
            auto self = weak.lock();
            if (!self || !*self || (*self)->recordingRun_ != run) return;
            (*self)->handleRecognizedText(side, fullText);
        });
    });
    recognizer->setOnError([weak, system, systemLog = systemLog_](const std::string& message) {
        systemLog(platform::LogLevel::error,
                  (system ? "System recognition error: " : "Mic recognition error: ") + message);
        if (auto self = weak.lock(); self && *self)
            (*self)->log(
                (system ? "[MeetingManager] System recognizer error: " : "[MeetingManager] Mic recognizer error: ") +
                message);
    });
    recognizer->start();
    if (field) *field = recognizer;
    if (!line.empty()) log(line);
    return recognizer;
}

namespace {

// Hands each buffer to the recogniser while it still exists; the route never
// keeps it alive.
RecorderPort::BufferCallback bufferRoute(const std::shared_ptr<MeetingLiveRecognizer>& recognizer) {
    return [weak = std::weak_ptr<MeetingLiveRecognizer>(recognizer)](const platform::AudioPCMBuffer& buffer) {
        if (auto live = weak.lock()) live->append(buffer);
    };
}

}  // namespace

void MeetingManager::startSystemSide(std::uint64_t run) {
    if (!systemAudio_) {
        startMicrophoneSide(run);
        return;
    }
    auto recognizer = startSideRecognizer(Side::system, run);
    systemAudio_->setOnAudioBuffer(bufferRoute(recognizer));
    offMain(
        false, [audio = systemAudio_.get()](std::stop_token) { return audio->startCapture(); },
        [this, run](Outcome<std::shared_ptr<LevelStream>> started) {
            if (startingRun_ != run) {
                // The recording ended while the capture started: end it too.
                if (started.value)
                    runner_->run([audio = systemAudio_.get()](std::stop_token) { (void)audio->stopCapture(); });
                return;
            }
            if (!started.value) {
                systemAudioRefused(run, started.error);
                return;
            }
            isSystemAudioAvailable = true;
            systemLevelTask_ = std::make_unique<LevelTask>(scheduler_, *started.value, systemAudioLevel);
            log("[MeetingManager] System audio capture started with live transcription");
            startMicrophoneSide(run);
        });
}

void MeetingManager::systemAudioRefused(std::uint64_t run, const std::string& description) {
    isSystemAudioAvailable = false;
    if (systemRecognizer_) std::exchange(systemRecognizer_, nullptr)->stop();
    if (dgSysRecognizer_) std::exchange(dgSysRecognizer_, nullptr)->stop();
    if (auto onDevice = std::exchange(pkSysRecognizer_, nullptr)) {
        offMain(
            false, [onDevice](std::stop_token) { (void)onDevice->stop(); },
            [this, run, description](Outcome<Done>) {
                if (startingRun_ != run) return;
                finishSystemRefusal(run, description);
            });
        return;
    }
    finishSystemRefusal(run, description);
}

void MeetingManager::finishSystemRefusal(std::uint64_t run, const std::string& description) {
    systemAudio_->setOnAudioBuffer(nullptr);
    log("[MeetingManager] System audio DENIED: " + description);
    errorMessage = "Screen Recording required to capture call audio. Enable Wrenly in " +
                   std::string(desktop_places::soundSettings) + ", then try again.";
    notifications_->post(wrenlyScreenRecordingDenied);
    startMicrophoneSide(run);
}

void MeetingManager::startMicrophoneSide(std::uint64_t run) {
    if (!audioRecorder_) {
        log("[MeetingManager] ERROR: audioRecorder is nil — cannot record");
        errorMessage = "Microphone not available. Check permissions.";
        // Nothing is left capturing behind the error.
        endCaptureAndRecognition();
        phase = MeetingPhase::error;
        return;
    }
    recorderStarted_ = true;
    offMain(
        true, [recorder = audioRecorder_](std::stop_token) { return recorder->isRecording(); },
        [this, run](Outcome<bool> recording) {
            if (startingRun_ != run) return;
            if (!recording.value.value_or(false)) {
                continueMicrophoneSide(run);
                return;
            }
            log("[MeetingManager] WARNING: AudioRecorder already recording — stopping first");
            offMain(
                true, [recorder = audioRecorder_](std::stop_token) { (void)recorder->stopRecording(); },
                [this, run](Outcome<Done>) {
                    if (startingRun_ == run) continueMicrophoneSide(run);
                });
        });
}

void MeetingManager::continueMicrophoneSide(std::uint64_t run) {
    auto recognizer = startSideRecognizer(Side::microphone, run);
    struct Started {
        std::shared_ptr<LevelStream> levels;
        bool recording = false;
    };
    offMain(
        true,
        [recorder = audioRecorder_, route = bufferRoute(recognizer)](std::stop_token) {
            recorder->setBufferCallback(route);
            Started started;
            started.levels = recorder->startRecording();
            started.recording = recorder->isRecording();
            return started;
        },
        [this, run](Outcome<Started> started) {
            if (startingRun_ != run) return;
            auto levels = started.value ? started.value->levels : LevelStream::makeFinished();
            finishMicrophoneSide(run, levels ? levels : LevelStream::makeFinished(),
                                 started.value && started.value->recording);
        });
}

void MeetingManager::finishMicrophoneSide(std::uint64_t run, std::shared_ptr<LevelStream> levels, bool recording) {
    (void)run;
    startingRun_ = 0;
    log(std::string("[MeetingManager] Mic recording started (isRecording=") + text(recording) + ")");
    if (!recording) {
        log("[MeetingManager] ERROR: Mic failed to start — check permissions or audio device");
        errorMessage = "Microphone failed to start. Try restarting the app.";
    }
    micLevelTask_ = std::make_unique<LevelTask>(scheduler_, std::move(levels), micAudioLevel);
    log(std::string("[MeetingManager] Meeting recording fully started — sysAudio=") +
        text(isSystemAudioAvailable.get()) + ", mic=" + text(recording));
}

// --- Live timeline -----------------------------------------------------------

void MeetingManager::handleRecognizedText(Side side, const std::string& fullText) {
    if (side == Side::microphone)
        appendToTimeline(micSpeaker, fullText, lastMicCommittedLength_, lastMicCommittedBytes_);
    else
        appendToTimeline(systemSpeaker, fullText, lastSysCommittedLength_, lastSysCommittedBytes_);
    rebuildLiveTranscript();
}

// Every recogniser hands on finished text only, which grows at its end by
// whole words and is never revised; so the new words are what follows the
// committed end, and only they are counted, which keeps the work of one
// update independent of how long the meeting has run.
void MeetingManager::appendToTimeline(const std::string& speaker, const std::string& fullText, std::int64_t& lastLength,
                                      std::size_t& committedBytes) {
    if (fullText.size() <= committedBytes) return;
    const std::string_view added = std::string_view(fullText).substr(committedBytes);
    const auto length = lastLength + static_cast<std::int64_t>(unicode_text::characterCount(added));
    const std::string newText = unicode_text::trimmed(added);
    if (newText.empty()) return;
    const std::size_t newCharacters = unicode_text::characterCount(newText);

    TranscriptSegment* last = liveTimeline.empty() ? nullptr : &liveTimeline.back();
    if (last && last->speaker == speaker) {
        const auto overlap = wordOverlap(last->content, newText);
        if (overlap && *overlap > repeatThreshold && newCharacters <= repeatLengthLimit) {
            lastLength = length;
            committedBytes = fullText.size();
            return;
        }
    }
    const double t =
        recordingStartTime_ ? platform::Seconds(scheduler_.clock().now() - *recordingStartTime_).count() : 0.0;
    // The transcript's counts follow the change: a blank and the words, or a
    // line feed (after a first line), the speaker, ": " and the words.
    TranscriptCount& count = liveTranscriptCount_;
    if (last && last->speaker == speaker && t - last->timestampSeconds < mergeWindow) {
        last->content += ' ';
        last->content += newText;
        count.bytes += 1 + newText.size();
        count.characters += 1 + newCharacters;
    } else {
        const std::size_t lineFeed = liveTimeline.empty() ? 0 : 1;
        liveTimeline.push_back(TranscriptSegment{speaker, newText, t});
        count.bytes += lineFeed + speaker.size() + 2 + newText.size();
        count.characters += lineFeed + unicode_text::characterCount(speaker) + 2 + newCharacters;
    }
    lastLength = length;
    committedBytes = fullText.size();
}

void MeetingManager::rebuildLiveTranscript() {
    liveTranscript = transcriptLines(liveTimeline);
    // A timeline changed by other means than the merge (emptied for a new
    // meeting) is counted afresh, once.
    const std::string& transcript = liveTranscript.get();
    if (liveTranscriptCount_.bytes != transcript.size())
        liveTranscriptCount_ = {transcript.size(), unicode_text::characterCount(transcript)};
    log("[MeetingManager] liveTranscript updated (" + std::to_string(liveTimeline.size()) + " segments, " +
        std::to_string(liveTranscriptCount_.characters) + " chars)");
}

// --- Ending a recording without a note ---------------------------------------

void MeetingManager::endCaptureAndRecognition() {
    ++recordingRun_;
    startingRun_ = 0;
    stopping_ = false;
    if (durationTimer_) durationTimer_->cancel();
    durationTimer_.reset();
    if (systemLevelTask_) systemLevelTask_->cancel();
    if (micLevelTask_) micLevelTask_->cancel();
    if (systemAudio_) systemAudio_->setOnAudioBuffer(nullptr);

    // The recognisers are stopped and released only once the capture has
    // stopped, so that no audio thread still holds one when it goes.
    auto recognizers = takeRecognizers();

    if (audioRecorder_ && recorderStarted_)
        offMain(
            true,
            [recorder = audioRecorder_](std::stop_token) {
                recorder->setBufferCallback(nullptr);
                (void)recorder->stopRecording();
            },
            [](Outcome<Done>) {});
    recorderStarted_ = false;
    discardRecognizers(std::move(recognizers), 0, systemAudio_.get());
}

std::shared_ptr<MeetingManager::RecognizerStops> MeetingManager::takeRecognizers() {
    auto taken = std::make_shared<RecognizerStops>();
    const std::pair<std::shared_ptr<MeetingLiveRecognizer>*, Side> fields[] = {
        {&liveRecognizer_, Side::microphone},  {&systemRecognizer_, Side::system},
        {&dgMicRecognizer_, Side::microphone}, {&dgSysRecognizer_, Side::system},
        {&pkMicRecognizer_, Side::microphone}, {&pkSysRecognizer_, Side::system}};
    for (const auto& [field, side] : fields)
        if (auto recognizer = std::exchange(*field, nullptr)) taken->emplace_back(std::move(recognizer), side);
    return taken;
}

void MeetingManager::discardRecognizers(std::shared_ptr<RecognizerStops> recognizers, std::size_t first,
                                        SystemAudioSource* capture) {
    // Their stops may block, so they run off the main thread, and their texts
    // are dropped. The job borrows them: the completion owns them, so the
    // last of them goes on the main thread, where their deliveries and timers
    // run, never on the worker while one of those is under way.
    const auto* borrowed = recognizers.get();
    offMain(
        false,
        [capture, borrowed, first](std::stop_token) {
            if (capture) (void)capture->stopCapture();
            for (std::size_t index = first; index < borrowed->size(); ++index) (void)(*borrowed)[index].first->stop();
        },
        [recognizers](Outcome<Done>) {});
}

// --- Stop --------------------------------------------------------------------

void MeetingManager::stopRecording() {
    const MeetingPhase current = phase.get();
    if (current != MeetingPhase::recording || stopping_) {
        log("[MeetingManager] stopRecording: wrong phase=" + std::string(rawValue(current)));
        return;
    }
    stopping_ = true;
    startingRun_ = 0;  // a start still under way ends what it started itself
    const std::uint64_t run = recordingRun_;
    log("[MeetingManager] stopRecording — stopping capture");
    appDetector_->notifyRecordingStopped();
    if (durationTimer_) durationTimer_->cancel();
    durationTimer_.reset();
    if (systemLevelTask_) systemLevelTask_->cancel();
    if (micLevelTask_) micLevelTask_->cancel();
    if (systemAudio_) systemAudio_->setOnAudioBuffer(nullptr);
    if (!audioRecorder_) {
        stopCapturesAndRecorder(run);
        return;
    }
    offMain(
        true, [recorder = audioRecorder_](std::stop_token) { recorder->setBufferCallback(nullptr); },
        [this, run](Outcome<Done>) {
            if (recordingRun_ == run) stopCapturesAndRecorder(run);
        });
}

void MeetingManager::stopCapturesAndRecorder(std::uint64_t run) {
    stopping_ = false;
    phase = MeetingPhase::processing;
    auto stopMicrophone = [this, run](std::optional<RecordingBytes> systemData) {
        if (!audioRecorder_) {
            stopRecognizers(run, std::move(systemData), std::nullopt);
            return;
        }
        offMain(
            true, [recorder = audioRecorder_](std::stop_token) { return recorder->stopRecording(); },
            [this, run, systemData = std::move(systemData)](Outcome<std::optional<RecordingBytes>> mic) mutable {
                if (recordingRun_ != run) return;
                recorderStarted_ = false;
                stopRecognizers(run, std::move(systemData), mic.value ? std::move(*mic.value) : std::nullopt);
            });
    };
    if (!systemAudio_) {
        stopMicrophone(std::nullopt);
        return;
    }
    offMain(
        false, [audio = systemAudio_.get()](std::stop_token) { return audio->stopCapture(); },
        [this, run, stopMicrophone](Outcome<std::optional<RecordingBytes>> system) {
            if (recordingRun_ != run) return;
            stopMicrophone(system.value ? std::move(*system.value) : std::nullopt);
        });
}

void MeetingManager::stopRecognizers(std::uint64_t run, std::optional<RecordingBytes> systemData,
                                     std::optional<RecordingBytes> micData) {
    // A stop finishes the recogniser's open phrase, and the text it returns
    // reaches the timeline before the note is built. Stops may block (a
    // decode of what is still held, the service's last results), so they run
    // off the main thread, one after the other.
    auto data = std::make_shared<StoppedRecordings>(std::move(systemData), std::move(micData));
    stopRecognizersInTurn(run, takeRecognizers(), 0, std::move(data));
}

void MeetingManager::stopRecognizersInTurn(std::uint64_t run, std::shared_ptr<RecognizerStops> stops, std::size_t next,
                                           std::shared_ptr<StoppedRecordings> data) {
    if (recordingRun_ != run) {
        // A reset ended the meeting while it was processing: the recognisers
        // not yet stopped are stopped all the same, and nothing is merged.
        if (next < stops->size()) discardRecognizers(std::move(stops), next, nullptr);
        return;
    }
    if (next == stops->size()) {
        // Texts the recognisers delivered while they finished are queued
        // behind their stops; one more turn of the queue lets them reach the
        // timeline before the note is built.
        scheduler_.post([this, run, data, alive = std::weak_ptr<MeetingManager*>(self_)] {
            if (auto self = alive.lock(); !self || !*self || recordingRun_ != run) return;
            buildNote(std::move(data->first), std::move(data->second));
        });
        return;
    }
    // Borrowed by the job, owned by the completion (see discardRecognizers).
    MeetingLiveRecognizer* recognizer = (*stops)[next].first.get();
    const Side side = (*stops)[next].second;
    offMain(
        false, [recognizer](std::stop_token) { return recognizer->stop(); },
        [this, run, stops, next, data, side](Outcome<std::string> text) {
            if (recordingRun_ == run && text.value) mergeFinalText(side, *text.value);
            stopRecognizersInTurn(run, stops, next + 1, data);
        });
}

void MeetingManager::mergeFinalText(Side side, const std::string& finalText) {
    // Only a text with more than the timeline already holds is merged, so a
    // stop that adds nothing writes no transcript line.
    if (finalText.size() > (side == Side::microphone ? lastMicCommittedBytes_ : lastSysCommittedBytes_))
        handleRecognizedText(side, finalText);
}

std::vector<std::string> MeetingManager::splitSentences(const std::string& text) {
    std::vector<std::string> sentences;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(".!?", start);
        const std::size_t stop = end == std::string::npos ? text.size() : end;
        std::string sentence = unicode_text::trimmed(std::string_view(text).substr(start, stop - start));
        if (!sentence.empty()) sentences.push_back(std::move(sentence));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return sentences;
}

namespace {

std::vector<TranscriptSegment> sentenceSegments(const std::vector<std::string>& sentences, double duration) {
    const double step = duration / static_cast<double>(std::max<std::size_t>(sentences.size(), 1));
    std::vector<TranscriptSegment> segments;
    segments.reserve(sentences.size());
    for (std::size_t index = 0; index < sentences.size(); ++index)
        segments.push_back(TranscriptSegment{batchSpeaker, sentences[index], step * static_cast<double>(index)});
    return segments;
}

}  // namespace

void MeetingManager::buildNote(std::optional<RecordingBytes> systemData, std::optional<RecordingBytes> micData) {
    const platform::TimePoint now = scheduler_.clock().now();
    const platform::TimePoint start = recordingStartTime_.value_or(now);
    const double duration = platform::Seconds(now - start).count();
    log("[MeetingManager] Audio collected — sys=" + std::to_string(systemData ? systemData->size() : 0) +
        " bytes, mic=" + std::to_string(micData ? micData->size() : 0) + " bytes, duration=" + seconds(duration) + "s");

    // The system audio whenever it holds something, else the microphone's, so
    // that an empty "Them" side does not hide the "You" recording.
    std::optional<RecordingBytes> audio =
        systemData && !systemData->empty() ? std::move(systemData) : std::move(micData);

    auto noteBase = [this, start, now, duration] {
        MeetingNote note;
        note.id = platform::Uuid::random().uuidString();
        const auto event = detectedEvent.get();
        const auto app = detectedApp.get();
        note.title = event ? event->title : app ? app->appName + " Call" : "Meeting";
        if (event) note.participants = event->participants;
        note.startTime = start;
        note.endTime = now;
        note.durationSeconds = duration;
        return note;
    };
    auto meetingApp = [this]() -> std::optional<std::string> {
        if (const auto app = detectedApp.get()) return app->appName;
        return std::nullopt;
    };

    if (!audio || audio->empty()) {
        log("[MeetingManager] WARNING: No raw audio — falling back to live timeline (" +
            std::to_string(liveTimeline.size()) + " segments)");
        if (liveTimeline.empty() && unicode_text::trimmed(liveTranscript.get()).empty()) {
            errorMessage = "No audio was captured. Check Microphone permission.";
            phase = MeetingPhase::error;
            return;
        }
        MeetingNote note = noteBase();
        note.segments =
            liveTimeline.empty() ? sentenceSegments(splitSentences(liveTranscript.get()), duration) : liveTimeline;
        note.transcript = liveTranscript.get();
        note.meetingApp = meetingApp();
        const std::size_t count = note.segments.size();
        const std::string title = note.title;
        currentNote = std::make_shared<const MeetingNote>(std::move(note));
        phase = MeetingPhase::complete;
        log("[MeetingManager] Note created from live timeline: " + title + " — " + std::to_string(count) + " segments");
        finalCleanUp();
        return;
    }

    char processing[96];
    std::snprintf(processing, sizeof processing, "Processing %zu bytes of audio (%ss)", audio->size(),
                  seconds(duration).c_str());
    systemLog_(platform::LogLevel::info, processing);

    // The live timeline needs no engine; only the batch transcription does.
    if (!liveTimeline.empty()) {
        MeetingNote note = noteBase();
        note.transcript = transcriptLines(liveTimeline);
        note.segments = liveTimeline;
        note.meetingApp = meetingApp();
        log("[MeetingManager] Using live timeline: " + std::to_string(note.segments.size()) + " segments, " +
            std::to_string(unicode_text::characterCount(note.transcript)) + " chars");
        publishNote(std::move(note));
        return;
    }
    if (speechEngine_ == nullptr || !speechEngine_->isLoaded.get()) {
        failTranscription(RiloError::modelNotLoaded().what());
        return;
    }
    auto note = std::make_shared<MeetingNote>(noteBase());
    const std::uint64_t run = recordingRun_;
    offMain(
        false,
        [engine = speechEngine_, audio = std::move(*audio)](std::stop_token) {
            return engine->transcribe(audio, batchSampleRate);
        },
        [this, run, note, duration, meetingApp](Outcome<std::string> transcribed) {
            if (recordingRun_ != run) return;
            if (!transcribed.value) {
                failTranscription(transcribed.error);
                return;
            }
            const auto sentences = splitSentences(*transcribed.value);
            note->segments = sentenceSegments(sentences, duration);
            note->transcript = std::move(*transcribed.value);
            note->meetingApp = meetingApp();
            log("[MeetingManager] Using batch transcription: " + std::to_string(sentences.size()) + " sentences");
            publishNote(std::move(*note));
        });
}

void MeetingManager::publishNote(MeetingNote note) {
    const std::string line = "[MeetingManager] Note created: " + note.title + " — " +
                             std::to_string(unicode_text::characterCount(note.transcript)) + " chars, " +
                             std::to_string(note.segments.size()) + " segments";
    currentNote = std::make_shared<const MeetingNote>(std::move(note));
    phase = MeetingPhase::complete;
    log(line);
    finalCleanUp();
}

void MeetingManager::failTranscription(const std::string& description) {
    phase = MeetingPhase::error;
    errorMessage = "Failed to transcribe: " + description;
    log("[MeetingManager] Transcription failed: " + description);
    finalCleanUp();
}

void MeetingManager::finalCleanUp() {
    recordingStartTime_.reset();
    recordingDuration = 0;
    detectedEvent = std::nullopt;
    detectedApp = std::nullopt;
}

}  // namespace rilo
