// Where the application state and the meeting manager run what blocks:
// transcriptions, web requests, model set-ups and the recorder's and the
// capture's operations, off the main thread. Results come back to the
// main thread through the scheduler, never through the runner. The recorder's
// operations run one after another in the order they were asked for, so a
// stop never overtakes the start it ends. Tests hand in a runner they drive
// themselves, which keeps virtual time exact.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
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
class ThreadTaskRunner final : public TaskRunner {
public:
    ThreadTaskRunner();
    ~ThreadTaskRunner() override;
    ThreadTaskRunner(const ThreadTaskRunner&) = delete;
    ThreadTaskRunner& operator=(const ThreadTaskRunner&) = delete;

    void run(Job job) override;
    void runInOrder(Job job) override;

private:
    void serveOrderedQueue(std::stop_token stop);

    std::stop_source stop_;
    std::mutex mutex_;
    std::condition_variable_any queued_;
    std::deque<Job> ordered_;
    struct Running {
        std::shared_ptr<bool> finished;  // guarded by mutex_
        std::jthread thread;
    };
    std::list<Running> running_;
    std::jthread orderedWorker_;  // last: started once the fields above exist
};

}  // namespace rilo
