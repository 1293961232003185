// The calendar service link's own thread, which runs the link's main context
// for as long as the link lives, so that what the service sends (an opening
// that ends, a calendar's backend that dies) is taken in when it comes, with
// no call running. Every call of the link (`read`, `calendarCount`, `stamp`)
// is handed to this thread and runs there; the calling thread waits for it
// up to the call's deadline. `stop()` is not handed over: it runs on the
// thread that calls it, ends the call in flight at once and frees its caller.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace platform::calendar_service {

// Cancels the link's cancellables in flight when its owner stops it, from any
// thread, and every one that enters afterwards.
class Interruption {
public:
    void stop();
    [[nodiscard]] bool stopped() const { return stopped_.load(); }
    void enter(GCancellable* cancellable);
    void leave(GCancellable* cancellable);

private:
    std::mutex mutex_;
    std::atomic<bool> stopped_ = false;
    std::set<GCancellable*> current_;
};

class ContextThread {
public:
    // Starts the thread, with `context` as its thread default.
    ContextThread();
    ~ContextThread();
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;

    [[nodiscard]] GMainContext* context() const { return context_; }

    // Runs `work` on the thread with a cancellable that fires `timeout` from
    // now, or when `interruption` stops the link, and waits for it. True once
    // it has run (what it threw is thrown here); false when the link was
    // stopped first: `work` then runs to its cancelled end on its own.
    bool call(std::chrono::milliseconds timeout, Interruption& interruption,
              const std::function<void(GCancellable*)>& work);

    // Runs `job` on the thread after what was handed over before.
    void hand(std::function<void()> job);
    // Runs what was handed over before, then ends the thread and waits for
    // it; the destructor does so when this has not been done.
    void end();

private:
    void run();

    GMainContext* context_;
    std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool ending_ = false;
    std::thread thread_;
};

}  // namespace platform::calendar_service
