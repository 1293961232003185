// The live recogniser's tasks: restarting after each task ends, keeping the
// accumulated transcript and dropping the repeated head of a restarted task.
#include "stt/LiveRecognizer.h"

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

// Code points of `text`, with ASCII letters lowered, for comparing characters.
std::u32string loweredCharacters(std::string_view text) {
    std::u32string characters;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
            value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (value >= 'A' && value <= 'Z') value += 'a' - 'A';
        characters.push_back(value);
        at += length;
    }
    return characters;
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
    std::string lastTaskText;  // the text the last finished task added
    TextCallback onPartialTranscript;
    TextCallback onError;
    bool isRunning = false;
    long appendCount = 0;
    std::uint64_t generation = 0;  // the task whose results count
    platform::Subscription pendingRestart;

    static std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> makeRequest() {
        auto request = std::make_shared<platform::SpeechAudioBufferRecognitionRequest>();
        request->shouldReportPartialResults = true;
        request->requiresOnDeviceRecognition = false;
        request->addsPunctuation = true;
        return request;
    }

    platform::SpeechRecognitionHandler handler(std::uint64_t taskGeneration, bool firstTask, std::string tail) {
        return [weak = weak_from_this(), taskGeneration, firstTask, tail = std::move(tail)](
                   const std::optional<platform::SpeechRecognitionResult>& result,
                   const std::optional<platform::SpeechRecognitionError>& failure) {
            if (auto core = weak.lock()) core->handle(taskGeneration, firstTask, tail, result, failure);
        };
    }

    void handle(std::uint64_t taskGeneration, bool firstTask, const std::string& tail,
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
            if (!text.empty() && !firstTask && !tail.empty()) text = removingOverlap(text, tail);
            if (!text.empty()) {
                currentSessionText = text;
                whole = joined(accumulatedTranscript, text);
            }
            if (ends && isRunning) {
                if (!currentSessionText.empty()) {
                    accumulatedTranscript = joined(accumulatedTranscript, currentSessionText);
                    lastTaskText = std::exchange(currentSessionText, std::string());
                }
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
        std::shared_ptr<platform::SpeechAudioBufferRecognitionRequest> newRequest;
        std::string tail;
        std::uint64_t taskGeneration = 0;
        {
            std::lock_guard lock(mutex);
            if (!isRunning) return;
            previous = std::move(task);
            // The task that just ended moved its text into the transcript, so
            // the new task's first words are compared with that text.
            tail =
                lowercased(unicode_text::trimmed(currentSessionText.empty() ? lastTaskText : currentSessionText, true));
            currentSessionText.clear();
            newRequest = makeRequest();
            request = newRequest;
            taskGeneration = ++generation;
        }
        // Waiting for the old task's thread happens outside the lock, which its handler takes.
        if (previous) previous->cancel();
        previous.reset();
        if (!recognizer) return;
        auto newTask = recognizer->recognitionTask(newRequest, handler(taskGeneration, false, std::move(tail)));
        std::lock_guard lock(mutex);
        if (taskGeneration == generation)
            task = std::move(newTask);
        else
            previous = std::move(newTask);  // stopped meanwhile; dropped after the lock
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
        core_->lastTaskText.clear();
        request = Core::makeRequest();
        core_->request = request;
        taskGeneration = ++core_->generation;
        core_->isRunning = true;
    }
    auto task = core_->recognizer->recognitionTask(request, core_->handler(taskGeneration, true, std::string()));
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
    {
        std::lock_guard lock(core_->mutex);
        core_->isRunning = false;
        request = std::move(core_->request);
        task = std::move(core_->task);
        ++core_->generation;
    }
    if (request) request->endAudio();
    if (task) task->cancel();
    task.reset();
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

std::string LiveRecognizer::removingOverlap(const std::string& text, const std::string& tail) {
    const std::u32string head = loweredCharacters(text);
    const std::u32string end = loweredCharacters(tail);
    const std::size_t n = std::min(head.size(), end.size());
    if (n < 11) return text;
    for (std::size_t k = n; k >= 10; --k) {
        if (head.compare(0, k, end, end.size() - k, k) == 0)
            return unicode_text::trimmed(std::string_view(text).substr(prefixCharacters(text, k).size()), false);
    }
    return text;
}

}  // namespace rilo
