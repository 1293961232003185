// The state shared with the streaming recogniser's thread and the worker
// lives in a Core behind one mutex; the recogniser's callbacks hold it weakly,
// so a text that arrives after the recogniser is gone is dropped.
//
// The streaming recogniser's text only grows, but a partial one can end in
// the first pieces of a word; so a partial text is handed on up to its last
// whole word, and the whole text once the end of an utterance is confirmed.
#include "stt/StreamingParakeetRecognizer.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "Sonavex/streaming/StreamingEouAsrManager.h"
#include "core/RiloConstants.h"
#include "core/UnicodeText.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PlatformLog.h"

namespace rilo {

namespace {

constexpr std::string_view category = "StreamingParakeet";
constexpr std::int64_t eouDebounceMs = 1280;

void log(platform::LogLevel level, const std::string& text) {
    platform::systemLog(RiloConstants::bundleIdentifier, category, level, text);
}

// `text` up to the blank before its last word, which may still grow.
std::string_view wholeWords(std::string_view text) {
    const std::size_t blank = text.find_last_of(' ');
    return blank == std::string_view::npos ? std::string_view() : text.substr(0, blank);
}

}  // namespace

struct StreamingParakeetRecognizer::Core {
    mutable std::mutex mutex;
    std::shared_ptr<sonavex::StreamingEouAsrManager> eouManager;
    bool isSetUp = false;
    bool isRunning = false;
    std::string accumulatedTranscript;
    TextCallback onPartialTranscript;
    TextCallback onError;
};

// One thread that runs the queued work in order.
class StreamingParakeetRecognizer::Worker {
public:
    Worker() : thread_([this](std::stop_token stop) { run(stop); }) {}
    ~Worker() {
        thread_.request_stop();
        thread_.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void post(std::function<void()> work) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        }
        changed_.notify_one();
    }

    // Returns once everything posted before has run.
    void drain() {
        std::promise<void> done;
        std::future<void> finished = done.get_future();
        post([&done] { done.set_value(); });
        finished.wait();
    }

private:
    void run(std::stop_token stop) {
        while (true) {
            std::function<void()> work;
            {
                std::unique_lock lock(mutex_);
                if (!changed_.wait(lock, stop, [this] { return !queue_.empty(); })) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<std::function<void()>> queue_;
    std::jthread thread_;  // last: starts once the queue exists
};

StreamingParakeetRecognizer::StreamingParakeetRecognizer()
    : core_(std::make_shared<Core>()), worker_(std::make_unique<Worker>()) {}

StreamingParakeetRecognizer::~StreamingParakeetRecognizer() = default;

void StreamingParakeetRecognizer::setup() {
    log(platform::LogLevel::info, "setup() — initializing Parakeet EOU streaming manager");
    auto manager = std::make_shared<sonavex::StreamingEouAsrManager>(
        platform::MLModelConfiguration{}, sonavex::StreamingChunkSize::ms320, eouDebounceMs, false);
    manager->loadModelsFromHuggingFace();

    const auto handler = [weakCore = std::weak_ptr<Core>(core_)](std::string_view finished) {
        const std::shared_ptr<Core> core = weakCore.lock();
        if (!core) return;
        TextCallback callback;
        std::string text(finished);
        {
            std::lock_guard lock(core->mutex);
            // Only a text that extends the one handed on before goes out.
            const std::string& before = core->accumulatedTranscript;
            if (text.size() <= before.size() || text.compare(0, before.size(), before) != 0) return;
            core->accumulatedTranscript = text;
            callback = core->onPartialTranscript;
        }
        if (callback) platform::postToMain([callback, text] { callback(text); });
    };
    manager->setEouCallback([handler](const std::string& text) { handler(text); });
    manager->setPartialCallback([handler](const std::string& text) { handler(wholeWords(text)); });
    {
        std::lock_guard lock(core_->mutex);
        core_->eouManager = std::move(manager);
        core_->isSetUp = true;
    }
    log(platform::LogLevel::info, "Parakeet EOU streaming ready");
}

void StreamingParakeetRecognizer::start() {
    TextCallback onError;
    bool ready = false;
    {
        std::lock_guard lock(core_->mutex);
        ready = core_->isSetUp;
        if (ready) {
            core_->isRunning = true;
            core_->accumulatedTranscript.clear();
        } else {
            onError = core_->onError;
        }
    }
    if (!ready) {
        if (onError) onError("Parakeet EOU not initialized — call setup() first");
        return;
    }
    log(platform::LogLevel::info, "StreamingParakeetRecognizer started");
}

void StreamingParakeetRecognizer::append(const platform::AudioPCMBuffer& buffer) {
    // Posting under the lock keeps every buffer that start/stop let in ahead
    // of the stop's own turn on the worker.
    std::lock_guard lock(core_->mutex);
    if (!core_->isRunning || !core_->eouManager) return;
    worker_->post([manager = core_->eouManager, buffer] {
        try {
            (void)manager->process(buffer);
        } catch (const std::exception& error) {
            log(platform::LogLevel::error, std::string("Parakeet EOU process error: ") + error.what());
        }
    });
}

std::string StreamingParakeetRecognizer::stop() {
    std::shared_ptr<sonavex::StreamingEouAsrManager> manager;
    {
        std::lock_guard lock(core_->mutex);
        core_->isRunning = false;
        manager = core_->eouManager;
        if (!manager) return core_->accumulatedTranscript;
    }
    worker_->drain();
    const auto stopped = [this] {
        const std::string text = fullTranscript();
        log(platform::LogLevel::info,
            "StreamingParakeetRecognizer stopped — " + std::to_string(unicode_text::characterCount(text)) + " chars");
        return text;
    };
    std::string final;
    try {
        final = manager->finish();
    } catch (const std::exception& error) {
        log(platform::LogLevel::error, std::string("Parakeet EOU finish error: ") + error.what());
    }
    if (!final.empty()) {
        std::lock_guard lock(core_->mutex);
        core_->accumulatedTranscript = final;
    }
    // Reset also after a failed finish, so that the next meeting starts with
    // empty caches and no end of utterance already seen.
    manager->reset();
    return stopped();
}

bool StreamingParakeetRecognizer::isRunning() const {
    std::lock_guard lock(core_->mutex);
    return core_->isRunning;
}

bool StreamingParakeetRecognizer::isSetUp() const {
    std::lock_guard lock(core_->mutex);
    return core_->isSetUp;
}

std::string StreamingParakeetRecognizer::fullTranscript() const {
    std::lock_guard lock(core_->mutex);
    return core_->accumulatedTranscript;
}

void StreamingParakeetRecognizer::setOnPartialTranscript(TextCallback callback) {
    std::lock_guard lock(core_->mutex);
    core_->onPartialTranscript = std::move(callback);
}

void StreamingParakeetRecognizer::setOnError(TextCallback callback) {
    std::lock_guard lock(core_->mutex);
    core_->onError = std::move(callback);
}

}  // namespace rilo
