// One short-lived connection per question, driven by a private main loop on
// the calling thread, so the probe shares no state with running recordings.
#include "platform/audio/capture/DefaultInputProbe.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <memory>
#include <string>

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
        pa_context_set_state_callback(context, nullptr, nullptr);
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

class Query {
public:
    bool run() {
        loop_.reset(pa_mainloop_new());
        if (!loop_) return false;
        context_.reset(pa_context_new(pa_mainloop_get_api(loop_.get()), "Wrenly"));
        if (!context_) return false;
        if (pa_context_connect(context_.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        const auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
        while (!finished_) {
            const pa_context_state_t state = pa_context_get_state(context_.get());
            if (!PA_CONTEXT_IS_GOOD(state)) return false;
            if (state == PA_CONTEXT_READY && !serverOperation_) {
                serverOperation_.reset(pa_context_get_server_info(context_.get(), &Query::serverInfo, this));
                if (!serverOperation_) return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) return false;
            if (pa_mainloop_prepare(loop_.get(), kPollSliceMicroseconds) < 0) return false;
            if (pa_mainloop_poll(loop_.get()) < 0) return false;
            if (pa_mainloop_dispatch(loop_.get()) < 0) return false;
        }
        return running_;
    }

private:
    static void serverInfo(pa_context* context, const pa_server_info* info, void* userdata) {
        auto* self = static_cast<Query*>(userdata);
        if (info == nullptr || info->default_source_name == nullptr) {
            self->finished_ = true;
            return;
        }
        self->sourceOperation_.reset(
            pa_context_get_source_info_by_name(context, info->default_source_name, &Query::sourceInfo, self));
        if (!self->sourceOperation_) self->finished_ = true;
    }

    static void sourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<Query*>(userdata);
        if (eol == 0 && info != nullptr) self->running_ = info->state == PA_SOURCE_RUNNING;
        if (eol != 0) self->finished_ = true;
    }

    // Declared first so that it is freed last, after the context and operations.
    std::unique_ptr<pa_mainloop, MainLoopFree> loop_;
    std::unique_ptr<pa_context, ContextRelease> context_;
    std::unique_ptr<pa_operation, OperationRelease> serverOperation_;
    std::unique_ptr<pa_operation, OperationRelease> sourceOperation_;
    bool finished_ = false;
    bool running_ = false;
};

}  // namespace

bool defaultInputRunningSomewhere() noexcept {
    try {
        return Query().run();
    } catch (...) {
        return false;
    }
}

}  // namespace platform
