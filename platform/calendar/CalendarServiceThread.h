// The calendar service link's own thread, which runs the link's main context
// for as long as the link lives, so that what the service sends (an opening
// that ends, a calendar's backend that dies) is taken in when it comes, with
// no call running. Every call of the link (`read`, `calendarCount`, `stamp`)
// is handed to this thread and runs there; the calling thread waits for it
// up to the call's deadline and a short gathering time, and no longer: a
// service call that ignores its cancellable (setting up the registry waits
// for the bus's own timeout) holds the thread, never the caller. `stop()` is
// not handed over: it runs on the thread that calls it, ends the call in
// flight at once and frees its caller.
//
// What the thread runs must own what it uses (shared ownership): the thread
// may be left to finish it after the link is gone.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace platform::calendar_service {

// Cancels the link's cancellables in flight when its owner stops it, from any
// thread, and every one that enters afterwards. A cancellable that its
// deadline fired already says nothing when cancelled again, so its waiter
// is also woken through `wake`.
class Interruption {
public:
    void stop();
    [[nodiscard]] bool stopped() const { return stopped_.load(); }
    void enter(GCancellable* cancellable, std::function<void()> wake = nullptr);
    void leave(GCancellable* cancellable);

private:
    std::mutex mutex_;
    std::atomic<bool> stopped_ = false;
    std::map<GCancellable*, std::function<void()>> current_;
};

class ContextThread {
public:
    // How long a call's caller waits past its deadline for what the work
    // gathered by then (the calendars that answered, the last answers of
    // those that did not): it comes back within milliseconds of the cancel,
    // unless the service holds the thread, or a busy machine does not run
    // the thread for a while, which must not cost the user the calendars'
    // meetings. The work itself runs to the full deadline, so a service that
    // answers just before it is still heard.
    static constexpr std::chrono::milliseconds kGatheringTime{1000};
    // The thread's name, as the system lists it (at most 15 bytes).
    static constexpr const char* kThreadName = "calendar link";
    // The name given to threads that the service's client library started
    // from this one, which would otherwise carry its name.
    static constexpr const char* kStartedHereName = "calendar client";

    // Starts the thread, with `context` as its thread default.
    explicit ContextThread(std::chrono::milliseconds gatheringTime = kGatheringTime);
    // Leaves the thread at once when `leave` was not called.
    ~ContextThread();
    ContextThread(const ContextThread&) = delete;
    ContextThread& operator=(const ContextThread&) = delete;

    [[nodiscard]] GMainContext* context() const;

    // Runs `work` on the thread with a cancellable that fires `timeout` from
    // now, or when `interruption` stops the link, and waits for it the
    // gathering time past `timeout` at most, for what the work gathered by its
    // deadline to come back. True once it has run (what it threw is
    // thrown here); false when the link was stopped first or the work did
    // not end in time: `work` then runs to its cancelled end on its own, or
    // not at all when its cancellable fired before its turn came.
    bool call(std::chrono::milliseconds timeout, Interruption& interruption,
              const std::function<void(GCancellable*)>& work);

    // Runs `last` on the thread after what was handed over before, and ends
    // the thread. Waits `bound` at most for it to end: true when it did,
    // false when it was left running, to end once the service lets it.
    bool leave(std::function<void()> last, std::chrono::milliseconds bound);

    struct State;

private:
    std::chrono::milliseconds gatheringTime_;
    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace platform::calendar_service
