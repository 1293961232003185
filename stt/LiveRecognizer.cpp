// The live recogniser's tasks: restarting after each task ends and keeping
// the accumulated transcript. One request carries the whole run, so audio
// that arrives while a task is replaced, or that a task handed back at its
// time limit, goes to the next task.
#include "stt/LiveRecognizer.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include "core/DebugLog.h"
#include "core/DesktopPlaces.h"
#include "core/RiloConstants.h"
#include "core/UnicodeText.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/speech/PocketSphinxRecognizer.h"
#include "stt/TextSnippets.h"

namespace rilo {

namespace {

constexpr std::string_view category = "LiveRecognizer";
const std::string unavailableMessage = std::string("SFSpeechRecognizer not available — check that the ") +
                                       desktop_places::speechRecognitionPackage + " package is installed";

void log(platform::LogLevel level, const std::string& text) {
    platform::systemLog(RiloConstants::bundleIdentifier, category, level, text);
}

std::string joined(const std::string& head, const std::string& tail) {
    if (head.empty()) return tail;
    if (tail.empty()) return head;
    return head + " " + tail;
}

}  // namespace

struct LiveRecognizer::Core : std::enable_shared_from_this<Core> {
    Core(platform::Scheduler& scheduler, std::shared_ptr<platform::SpeechRecognizer> recognizer)
        : scheduler(scheduler), recognizer(std::move(recognizer)) {}

    platform::Scheduler& scheduler;
    const std::shared_ptr<platform::SpeechRecognizer> recognizer;

    mutable std::mutex mutex;  // guards everything below
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
    std::unique_ptr<platform::SpeechRecognitionTask> task;
    std::string accumulatedTranscript;
    std::string currentSessionText;
    std::string lastDelivered;  // the whole text handed on last
    TextCallback onPartialTranscript;
    TextCallback onError;
    bool isRunning = false;
    long appendCount = 0;
    std::uint64_t generation = 0;  // the task whose results count
    platform::Subscription pendingRestart;
    bool stopping = false;  // stop() lets the tasks hear the rest of the audio
    // A restart is replacing the task. stop() waits for it to end, so that it
    // finishes the task the restart made rather than miss it, and no restart
    // starts a task once a stop has begun.
    bool restartInFlight = false;
    std::condition_variable restartEnded;

    static std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> makeRequest() {
        auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
        request->shouldReportPartialResults = true;
        request->requiresOnDeviceRecognition = false;
        request->addsPunctuation = true;
        return request;
    }

    platform::SpeechRecognitionHandler handler(std::uint64_t taskGeneration, bool firstTask) {
        return [weak = weak_from_this(), taskGeneration, firstTask](
                   const std::optional<platform::SpeechRecognitionResult>& result,
                   const std::optional<platform::SpeechRecognitionError>& failure) {
            if (auto core = weak.lock()) core->handle(taskGeneration, firstTask, result, failure);
        };
    }

    void handle(std::uint64_t taskGeneration, bool firstTask,
                const std::optional<platform::SpeechRecognitionResult>& result,
                const std::optional<platform::SpeechRecognitionError>& failure) {
        const bool ends = failure.has_value() || (result && result->isFinal);
        if (!result && !failure) return;
        std::optional<std::string> whole;
        {
            std::lock_guard lock(mutex);
            if (taskGeneration != generation) return;  // a task that was replaced or stopped
            std::string text = result ? result->formattedString : std::string();
            if (!text.empty() && firstTask) {
                log(platform::LogLevel::info, "LiveRecognizer: partial (" +
                                                  std::to_string(unicode_text::characterCount(text)) +
                                                  " chars): " + prefixCharacters(text, 80));
            }
            if (!text.empty()) {
                currentSessionText = text;
                // A final result repeats the last phrases it reported.
                if (std::string all = joined(accumulatedTranscript, text); all != lastDelivered)
                    whole = lastDelivered = std::move(all);
            }
            if (ends && (isRunning || stopping)) {
                if (!currentSessionText.empty()) {
                    accumulatedTranscript = joined(accumulatedTranscript, currentSessionText);
                    currentSessionText.clear();
                }
            }
            if (ends && isRunning) {
                if (firstTask) {
                    log(platform::LogLevel::info,
                        failure ? "LiveRecognizer: task ended (" + failure->localizedDescription() + "), restarting"
                                : std::string("LiveRecognizer: task final, restarting"));
                }
                const double delay = firstTask ? firstRestartDelay : laterRestartDelay;
                pendingRestart = scheduler.after(platform::Seconds(delay), [weak = weak_from_this()] {
                    if (auto core = weak.lock()) core->restart();
                });
            }
        }
        if (whole) deliver(*whole);
    }

    void deliver(std::string text) {
        scheduler.post([weak = weak_from_this(), text = std::move(text)] {
            auto core = weak.lock();
            if (!core) return;
            TextCallback callback;
            {
                std::lock_guard lock(core->mutex);
                callback = core->onPartialTranscript;
            }
            if (callback) callback(text);
        });
    }

    void restart() {
        std::unique_ptr<platform::SpeechRecognitionTask> previous;
        std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> sameRequest;
        {
            std::lock_guard lock(mutex);
            if (!isRunning || stopping) return;
            restartInFlight = true;
            previous = std::move(task);
            if (!request) request = makeRequest();
            sameRequest = request;
        }
        std::unique_ptr<platform::SpeechRecognitionTask> next;
        try {
            // Waiting for the old task's thread happens outside the lock, which its handler takes.
            if (previous) previous->cancel();
            previous.reset();
            next = startNextTask(sameRequest).first;
        } catch (...) {
            // Without a task the run hears nothing more until the stop, which still ends it.
            log(platform::LogLevel::error, "LiveRecognizer: a new recognition task could not start");
        }
        {
            std::lock_guard lock(mutex);
            task = std::move(next);
            restartInFlight = false;
        }
        restartEnded.notify_all();
    }

    // A task on `sameRequest` whose text follows the text so far. It hears
    // only audio no task has heard, so none of its words repeats the text so
    // far and nothing is cut from its head.
    std::pair<std::unique_ptr<platform::SpeechRecognitionTask>, std::uint64_t> startNextTask(
        const std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest>& sameRequest) {
        std::uint64_t taskGeneration = 0;
        {
            std::lock_guard lock(mutex);
            currentSessionText.clear();
            taskGeneration = ++generation;
        }
        if (!recognizer) return {nullptr, taskGeneration};
        return {recognizer->recognitionTask(sameRequest, handler(taskGeneration, false)), taskGeneration};
    }
};

LiveRecognizer::LiveRecognizer(const std::string& language, platform::Scheduler& mainScheduler,
                               const platform::SpeechRecognizerFactory& factory)
    : core_(std::make_shared<Core>(mainScheduler, factory ? factory(language) : nullptr)) {}

LiveRecognizer::~LiveRecognizer() {
    stop();
}

platform::SpeechRecognizerFactory LiveRecognizer::defaultRecognizerFactory() {
    return platform::PocketSphinxRecognizer::factory();
}

void LiveRecognizer::setOnPartialTranscript(TextCallback callback) {
    std::lock_guard lock(core_->mutex);
    core_->onPartialTranscript = std::move(callback);
}

void LiveRecognizer::setOnError(TextCallback callback) {
    std::lock_guard lock(core_->mutex);
    core_->onError = std::move(callback);
}

void LiveRecognizer::start() {
    TextCallback onError;
    {
        std::lock_guard lock(core_->mutex);
        if (core_->isRunning) return;
        onError = core_->onError;
    }
    if (!core_->recognizer || !core_->recognizer->isAvailable()) {
        log(platform::LogLevel::error, std::string("LiveRecognizer: ") + unavailableMessage);
        if (onError) onError(unavailableMessage);
        return;
    }
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
    std::uint64_t taskGeneration = 0;
    {
        std::lock_guard lock(core_->mutex);
        core_->accumulatedTranscript.clear();
        core_->currentSessionText.clear();
        core_->lastDelivered.clear();
        request = Core::makeRequest();
        core_->request = request;
        taskGeneration = ++core_->generation;
        core_->isRunning = true;
    }
    auto task = core_->recognizer->recognitionTask(request, core_->handler(taskGeneration, true));
    {
        std::lock_guard lock(core_->mutex);
        if (taskGeneration == core_->generation) core_->task = std::move(task);
    }
    log(platform::LogLevel::info, "LiveRecognizer started (cloud fallback enabled)");
}

void LiveRecognizer::append(const platform::AudioPCMBuffer& buffer) {
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
    long count = 0;
    {
        std::lock_guard lock(core_->mutex);
        request = core_->request;
        count = ++core_->appendCount;
    }
    if (request) {
        try {
            request->append(buffer);
        } catch (const std::exception&) {
            // A buffer the converter refuses is dropped, as without a request.
        }
    }
    if (count % 50 == 1) {
        char text[128];
        std::snprintf(text, sizeof text, "LiveRecognizer: append #%ld, frames=%u, rate=%f", count,
                      static_cast<unsigned>(buffer.frameLength()), buffer.format().sampleRate);
        log(platform::LogLevel::info, text);
    }
}

void LiveRecognizer::stop() {
    std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> request;
    std::unique_ptr<platform::SpeechRecognitionTask> task;
    platform::Subscription pendingRestart;
    {
        std::unique_lock lock(core_->mutex);
        core_->isRunning = false;
        core_->stopping = true;
        pendingRestart = std::move(core_->pendingRestart);
        // A restart under way on the scheduler's thread ends first, so the
        // task it is making is the one finished here and never runs on after.
        core_->restartEnded.wait(lock, [this] { return !core_->restartInFlight; });
        request = std::move(core_->request);
        task = std::move(core_->task);
    }
    pendingRestart.cancel();
    // The open phrase is finished and delivered rather than thrown away: the
    // audio ends and the tasks hear it to its end. A task that reaches its
    // time limit hands the rest back, and the next one takes it up.
    if (request) request->endAudio();
    std::optional<std::size_t> pendingAtStart;  // unknown for the task that was running
    while (task) {
        task->finish();
        task->cancel();
        task.reset();
        const std::size_t pending = request ? request->pendingSamples() : 0;
        // All heard, or a task that heard nothing (it could not run).
        if (pending == 0 || (pendingAtStart && pending >= *pendingAtStart)) break;
        pendingAtStart = pending;
        task = core_->startNextTask(request).first;
    }
    {
        std::lock_guard lock(core_->mutex);
        core_->stopping = false;
        ++core_->generation;
    }
    log(platform::LogLevel::info, "LiveRecognizer stopped");
}

bool LiveRecognizer::isRunning() const {
    std::lock_guard lock(core_->mutex);
    return core_->isRunning;
}

std::string LiveRecognizer::fullTranscript() const {
    std::lock_guard lock(core_->mutex);
    return joined(core_->accumulatedTranscript, core_->currentSessionText);
}

void LiveRecognizer::restartRequest() {
    core_->restart();
}

}  // namespace rilo
