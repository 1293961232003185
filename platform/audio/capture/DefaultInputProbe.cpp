// One connection kept from question to question, driven by a private main
// loop on the asking thread, so the probe shares no state with running
// recordings. Meeting detection asks every few seconds on the main thread:
// a fresh connection each time cost that thread dozens of wake-ups for the
// handshake, where a kept one waits for one answer. The default source is
// asked for by the server's own name for it, which saves asking for its name
// first.
#include "platform/audio/capture/DefaultInputProbe.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

namespace {

// A server that accepts the connection but never answers must not hold up
// the caller (the main thread) for long.
constexpr auto kAnswerLimit = std::chrono::milliseconds(1500);
constexpr int kPollSliceMicroseconds = 50'000;

struct MainLoopFree {
    void operator()(pa_mainloop* loop) const noexcept { pa_mainloop_free(loop); }
};
struct ContextRelease {
    void operator()(pa_context* context) const noexcept {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationRelease {
    void operator()(pa_operation* operation) const noexcept {
        pa_operation_cancel(operation);
        pa_operation_unref(operation);
    }
};

class Probe {
public:
    bool ask() {
        std::lock_guard lock(mutex_);
        const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
        // The library learns that the server hung up only while its loop
        // runs, and between questions it does not: a kept connection to a
        // server that went away or restarted still reads as ready, and the
        // question on it fails. A fresh connection then answers in its place,
        // within the same limit, as it would have had none been kept.
        if (context_) {
            if (const auto answer = askOver(deadline)) return *answer;
            drop();
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        if (!connect()) return false;
        const auto answer = askOver(deadline);
        if (!answer) drop();
        return answer.value_or(false);
    }

private:
    struct Answer {
        bool finished = false;
        bool running = false;
    };

    // Also called with an error (no default source) or at the list's end.
    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* answer = static_cast<Answer*>(userdata);
        if (eol == 0 && info != nullptr) answer->running = info->state == PA_SOURCE_RUNNING;
        if (eol != 0) answer->finished = true;
    }

    // Asks over the current connection; nothing when the connection failed
    // or the deadline passed first.
    std::optional<bool> askOver(std::chrono::steady_clock::time_point deadline) {
        if (!runUntil([this] { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }, deadline))
            return std::nullopt;
        Answer answer;
        std::unique_ptr<pa_operation, OperationRelease> operation(
            pa_context_get_source_info_by_name(context_.get(), "@DEFAULT_SOURCE@", &Probe::sourceInfo, &answer));
        if (!operation) return std::nullopt;
        if (!runUntil([&answer] { return answer.finished; }, deadline)) return std::nullopt;
        return answer.running;
    }

    bool connect() {
        loop_.reset(pa_mainloop_new());
        if (!loop_) return false;
        context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "Wrenly"));
        if (!context_ || pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            drop();
            return false;
        }
        return true;
    }

    void drop() {
        context_.reset();
        loop_.reset();
    }

    // Runs the loop until `done` holds; false when the connection failed or
    // the deadline passed first.
    template <typename Done>
    bool runUntil(Done done, std::chrono::steady_clock::time_point deadline) {
        while (!done()) {
            if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_.get()))) return false;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (pa_mainloop_prepare(loop_.get(), kPollSliceMicroseconds) < 0) return false;
            if (pa_mainloop_poll(loop_.get()) < 0) return false;
            if (pa_mainloop_dispatch(loop_.get()) < 0) return false;
        }
        return true;
    }

    std::mutex mutex_;
    // Declared first so that it is freed last, after the context.
    std::unique_ptr<pa_mainloop, MainLoopFree> loop_;
    std::unique_ptr<pa_context, ContextRelease> context_;
};

}  // namespace

bool defaultInputRunningSomewhere() noexcept {
    static Probe probe;
    try {
        return probe.ask();
    } catch (...) {
        return false;
    }
}

}  // namespace platform
