// Where the application state and the meeting manager run what blocks:
// transcriptions, web requests, model set-ups and the recorder's and the
// capture's operations, off the main thread. Results come back to the
// main thread through the scheduler, never through the runner. The recorder's
// operations run one after another in the order they were asked for, so a
// stop never overtakes the start it ends. Tests hand in a runner they drive
// themselves, which keeps virtual time exact.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace rilo {

class TaskRunner {
public:
    using Job = std::function<void(std::stop_token)>;
    virtual ~TaskRunner() = default;
    // Starts `job` and returns at once; jobs may run side by side.
    virtual void run(Job job) = 0;
    // Queues `job` behind every job queued here before it.
    virtual void runInOrder(Job job) = 0;
};

// One thread per job, plus one thread for the ordered queue. Destroying the
// runner requests every job to stop and waits for them.
//
// A job may be stuck where no stop reaches it: a look at a file on a network
// share that does not answer waits in the kernel for as long as the share
// does. Made with `leaveStuckJobsAfter`, the runner waits that long at most
// for its jobs started by run(); a job still running then is left to its
// thread, counted by jobsLeftRunning(). Such a job must hold everything it
// uses itself (shared ownership) and must not touch its owner once asked to
// stop, and the process, once its own state is saved, must end without
// running static destructors (std::_Exit), which that thread could reach.
class ThreadTaskRunner final : public TaskRunner {
public:
    ThreadTaskRunner();
    explicit ThreadTaskRunner(std::chrono::milliseconds leaveStuckJobsAfter);
    ~ThreadTaskRunner() override;
    ThreadTaskRunner(const ThreadTaskRunner&) = delete;
    ThreadTaskRunner& operator=(const ThreadTaskRunner&) = delete;

    void run(Job job) override;
    void runInOrder(Job job) override;

    // How many jobs runners of this process have left running so far.
    [[nodiscard]] static std::size_t jobsLeftRunning();

private:
    void serveOrderedQueue(std::stop_token stop);

    // What a job's thread reaches when it ends, which may be after the runner is gone.
    struct Ends {
        std::mutex mutex;
        std::condition_variable ended;
    };

    std::optional<std::chrono::milliseconds> leaveStuckJobsAfter_;
    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::deque<Job> ordered_;
    std::shared_ptr<Ends> ends_ = std::make_shared<Ends>();
    struct Running {
        std::shared_ptr<bool> finished;  // guarded by ends_->mutex
        std::jthread thread;
    };
    std::list<Running> running_;  // guarded by ends_->mutex
    std::jthread orderedWorker_;  // last: started once the fields above exist
};

}  // namespace rilo
