// Where the web client and the sign-in model run their blocking network calls,
// so that the main thread never waits on the network. Results go back to the
// main thread through the scheduler, never through the runner. Tests hand in
// a runner that runs the work at once, which keeps virtual time exact.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace rilo {

class BackgroundRunner {
public:
    virtual ~BackgroundRunner() = default;
    // Starts `work` and returns at once.
    virtual void run(std::function<void()> work) = 0;
};

// One thread per job. Destroying the runner waits for the jobs still
// running, so their owner stops them first (through their stop tokens).
class ThreadRunner final : public BackgroundRunner {
public:
    ThreadRunner() = default;
    ThreadRunner(const ThreadRunner&) = delete;
    ThreadRunner& operator=(const ThreadRunner&) = delete;
    ~ThreadRunner() override;
    void run(std::function<void()> work) override;

private:
    struct Job {
        std::shared_ptr<bool> finished;  // guarded by mutex_
        std::jthread thread;
    };
    std::mutex mutex_;
    std::list<Job> jobs_;
};

}  // namespace rilo
