// The link's thread waits in its main context whenever no call runs, so an
// answer of the service is dispatched as soon as it arrives. A call's waiter
// is woken by the call's end, or by its cancellable: the deadline fires it
// from the waiting thread, `Interruption::stop()` from the stopping one.
#include "platform/calendar/CalendarServiceThread.h"

#include <pthread.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace platform::calendar_service {

void Interruption::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    for (auto& [cancellable, wake] : current_) {
        g_cancellable_cancel(cancellable);
        if (wake) wake();
    }
}

void Interruption::enter(GCancellable* cancellable, std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    current_.emplace(cancellable, std::move(wake));
    if (stopped_) g_cancellable_cancel(cancellable);
}

void Interruption::leave(GCancellable* cancellable) {
    std::lock_guard lock(mutex_);
    current_.erase(cancellable);
}

// Shared by the link and its thread, which may outlive the link.
struct ContextThread::State {
    State() : context(g_main_context_new()) {}
    ~State() { g_main_context_unref(context); }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void run();

    GMainContext* context;
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::function<void()>> jobs;
    bool ending = false;
    bool over = false;
};

namespace {

// One call handed to the thread, shared by its waiter and the thread, since
// the waiter leaves at its deadline or at a stop, before the call has ended.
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

// The threads of every link of the process, which alone carry its name.
class LinkThreads {
public:
    void add(pid_t thread) {
        std::lock_guard lock(mutex_);
        threads_.insert(thread);
    }
    void remove(pid_t thread) {
        std::lock_guard lock(mutex_);
        threads_.erase(thread);
    }
    [[nodiscard]] bool contains(pid_t thread) {
        std::lock_guard lock(mutex_);
        return threads_.contains(thread);
    }

private:
    std::mutex mutex_;
    std::set<pid_t> threads_;
};

// Never destroyed: a link's thread may outlive the statics.
LinkThreads& linkThreads() {
    static auto* threads = new LinkThreads;
    return *threads;
}

// A thread takes the name of the thread that starts it, and the service's
// client library starts threads of its own (its bus's, its registry's) from
// the first thread that uses it, which in Wrenly is the link's. Only the
// links' threads keep the name, so that a list of threads, and a test that
// holds a link's thread still by its name, tell them apart.
void renameThreadsStartedByLinks() {
    std::error_code failed;
    for (std::filesystem::directory_iterator task("/proc/self/task", failed), end; !failed && task != end;
         task.increment(failed)) {
        std::string name;
        std::getline(std::ifstream(task->path() / "comm"), name);
        if (name != ContextThread::kThreadName) continue;
        pid_t thread = 0;
        const std::string id = task->path().filename().string();
        if (std::from_chars(id.data(), id.data() + id.size(), thread).ec != std::errc() ||
            linkThreads().contains(thread))
            continue;
        std::ofstream(task->path() / "comm") << ContextThread::kStartedHereName;
    }
}

}  // namespace

ContextThread::ContextThread(std::chrono::milliseconds gatheringTime)
    : gatheringTime_(gatheringTime), state_(std::make_shared<State>()), thread_([state = state_] { state->run(); }) {}

ContextThread::~ContextThread() {
    if (thread_.joinable()) leave([] {}, std::chrono::milliseconds(0));
}

GMainContext* ContextThread::context() const {
    return state_->context;
}

bool ContextThread::leave(std::function<void()> last, std::chrono::milliseconds bound) {
    std::unique_lock lock(state_->mutex);
    state_->jobs.push_back(std::move(last));
    state_->ending = true;
    g_main_context_wakeup(state_->context);
    const bool over = state_->ended.wait_for(lock, bound, [this] { return state_->over; });
    lock.unlock();
    if (over)
        thread_.join();
    else
        thread_.detach();
    return over;
}

bool ContextThread::call(std::chrono::milliseconds timeout, Interruption& interruption,
                         const std::function<void(GCancellable*)>& work) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto call = std::make_shared<HandedCall>();
    interruption.enter(call->cancellable, [raw = call.get()] { wakeWaiter(nullptr, raw); });
    const gulong handler = g_cancellable_connect(call->cancellable, G_CALLBACK(wakeWaiter), call.get(), nullptr);
    {
        std::lock_guard lock(state_->mutex);
        state_->jobs.push_back([call, work] {
            // Its caller is gone already: a call held up behind one that the
            // service holds is not made late.
            if (g_cancellable_is_cancelled(call->cancellable)) return;
            std::exception_ptr thrown;
            try {
                work(call->cancellable);
            } catch (...) {
                thrown = std::current_exception();
            }
            // Before the caller hears of the end, which may have started
            // threads. Names only: a failure to read or give one (no memory
            // left) is no failure of the call.
            try {
                renameThreadsStartedByLinks();
            } catch (...) {
            }
            {
                std::lock_guard lock(call->mutex);
                call->thrown = thrown;
                call->done = true;
            }
            call->wake.notify_all();
        });
    }
    g_main_context_wakeup(state_->context);
    const auto ended = [&] { return call->done || interruption.stopped(); };
    bool done = false;
    std::exception_ptr thrown;
    {
        std::unique_lock lock(call->mutex);
        if (!call->wake.wait_until(lock, deadline, ended)) {
            // The call ends soon after unless the service holds the thread:
            // everything it waits on watches its cancellable, but not every
            // call of the service's library heeds it.
            lock.unlock();
            g_cancellable_cancel(call->cancellable);
            lock.lock();
            call->wake.wait_until(lock, deadline + gatheringTime_, ended);
        }
        done = call->done;
        thrown = call->thrown;
    }
    g_cancellable_disconnect(call->cancellable, handler);
    interruption.leave(call->cancellable);
    // A call left running past its deadline finds its cancellable fired.
    if (!done) g_cancellable_cancel(call->cancellable);
    if (thrown) std::rethrow_exception(thrown);
    return done;
}

void ContextThread::State::run() {
    // Named, so that a list of the process's threads tells it apart: a
    // debugger's, or a test's that holds this thread still. Known as a
    // link's first, so that no link's renaming takes the name from it; a
    // name is not worth ending the process for.
    try {
        linkThreads().add(::gettid());
    } catch (...) {
    }
    pthread_setname_np(pthread_self(), kThreadName);
    g_main_context_push_thread_default(context);
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex);
            if (!jobs.empty()) {
                job = std::move(jobs.front());
                jobs.pop_front();
            } else if (ending) {
                break;
            }
        }
        // A wakeup that comes between the look at the jobs and the wait is
        // kept by the context, so the wait returns at once.
        if (job)
            job();
        else
            g_main_context_iteration(context, TRUE);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    linkThreads().remove(::gettid());
    std::lock_guard lock(mutex);
    over = true;
    ended.notify_all();
}

}  // namespace platform::calendar_service
