// The link's thread waits in its main context whenever no call runs, so an
// answer of the service is dispatched as soon as it arrives. A call's waiter
// is woken by the call's end, or by its cancellable: the deadline fires it
// from the waiting thread, `Interruption::stop()` from the stopping one.
#include "platform/calendar/CalendarServiceThread.h"

#include <condition_variable>
#include <exception>

namespace platform::calendar_service {

void Interruption::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto* cancellable : current_) g_cancellable_cancel(cancellable);
}

void Interruption::enter(GCancellable* cancellable) {
    std::lock_guard lock(mutex_);
    current_.insert(cancellable);
    if (stopped_) g_cancellable_cancel(cancellable);
}

void Interruption::leave(GCancellable* cancellable) {
    std::lock_guard lock(mutex_);
    current_.erase(cancellable);
}

namespace {

// One call handed to the thread, shared by its waiter and the thread, since
// a stopped link's waiter leaves before the call has ended.
struct HandedCall {
    HandedCall() : cancellable(g_cancellable_new()) {}
    ~HandedCall() { g_object_unref(cancellable); }
    HandedCall(const HandedCall&) = delete;
    HandedCall& operator=(const HandedCall&) = delete;

    GCancellable* cancellable;
    std::mutex mutex;
    std::condition_variable wake;
    bool done = false;
    std::exception_ptr thrown;
};

// Runs on whichever thread fires the cancellable; the waiter's mutex is
// never held there.
void wakeWaiter(GCancellable*, gpointer data) {
    auto* call = static_cast<HandedCall*>(data);
    { std::lock_guard lock(call->mutex); }
    call->wake.notify_all();
}

}  // namespace

ContextThread::ContextThread() : context_(g_main_context_new()), thread_([this] { run(); }) {}

ContextThread::~ContextThread() {
    end();
    g_main_context_unref(context_);
}

void ContextThread::end() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    g_main_context_wakeup(context_);
    thread_.join();
}

void ContextThread::hand(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    g_main_context_wakeup(context_);
}

bool ContextThread::call(std::chrono::milliseconds timeout, Interruption& interruption,
                         const std::function<void(GCancellable*)>& work) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto call = std::make_shared<HandedCall>();
    interruption.enter(call->cancellable);
    const gulong handler = g_cancellable_connect(call->cancellable, G_CALLBACK(wakeWaiter), call.get(), nullptr);
    hand([call, work] {
        std::exception_ptr thrown;
        try {
            work(call->cancellable);
        } catch (...) {
            thrown = std::current_exception();
        }
        {
            std::lock_guard lock(call->mutex);
            call->thrown = thrown;
            call->done = true;
        }
        call->wake.notify_all();
    });
    const auto ended = [&] { return call->done || interruption.stopped(); };
    bool done = false;
    std::exception_ptr thrown;
    {
        std::unique_lock lock(call->mutex);
        if (!call->wake.wait_until(lock, deadline, ended)) {
            // The call ends soon after: everything it waits on watches its cancellable.
            lock.unlock();
            g_cancellable_cancel(call->cancellable);
            lock.lock();
            call->wake.wait(lock, ended);
        }
        done = call->done;
        thrown = call->thrown;
    }
    g_cancellable_disconnect(call->cancellable, handler);
    interruption.leave(call->cancellable);
    if (thrown) std::rethrow_exception(thrown);
    return done;
}

void ContextThread::run() {
    g_main_context_push_thread_default(context_);
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (!jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            } else if (ending_) {
                break;
            }
        }
        // A wakeup that comes between the look at the jobs and the wait is
        // kept by the context, so the wait returns at once.
        if (job)
            job();
        else
            g_main_context_iteration(context_, TRUE);
    }
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_context_pop_thread_default(context_);
}

}  // namespace platform::calendar_service
