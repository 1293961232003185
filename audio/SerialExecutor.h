// A single worker thread that runs posted jobs one at a time, in posting
// order: the recorder's own executor, so that converting and accumulating
// audio never runs on the audio server's thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace rilo {

class SerialExecutor {
public:
    SerialExecutor() : worker_([this](std::stop_token stop) { run(stop); }) {}
    ~SerialExecutor() {
        {
            // Under the lock, so that the worker cannot miss the stop between
            // checking for it and starting to wait.
            std::lock_guard lock(mutex_);
            worker_.request_stop();
        }
        changed_.notify_all();
    }
    SerialExecutor(const SerialExecutor&) = delete;
    SerialExecutor& operator=(const SerialExecutor&) = delete;

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }

    // Waits until every job posted so far has run. Never call it from a job.
    void drain() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
    }

private:
    void run(const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return !jobs_.empty() || stop.stop_requested(); });
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            busy_ = true;
            lock.unlock();
            job();
            lock.lock();
            busy_ = false;
            if (jobs_.empty()) idle_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> jobs_;
    bool busy_ = false;
    std::jthread worker_;  // last: it starts after, and stops before, the fields it uses
};

}  // namespace rilo
