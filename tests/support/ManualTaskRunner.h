// A task runner for tests: background work runs only when the test says so,
// on the test's thread, which keeps virtual time exact.
#pragma once

#include <deque>
#include <stop_token>

#include "core/TaskRunner.h"

namespace testsupport {

class ManualTaskRunner final : public rilo::TaskRunner {
public:
    void run(Job job) override { jobs_.push_back(std::move(job)); }
    void runInOrder(Job job) override { jobs_.push_back(std::move(job)); }
    // Runs every queued job, also those queued meanwhile; false when there was none.
    bool runAll() {
        bool ran = false;
        while (!jobs_.empty()) {
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            running_ = true;
            job(stop_.get_token());
            running_ = false;
            ran = true;
        }
        return ran;
    }
    // Runs only the oldest queued job.
    bool runOne() {
        if (jobs_.empty()) return false;
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        running_ = true;
        job(stop_.get_token());
        running_ = false;
        return true;
    }
    [[nodiscard]] std::size_t pending() const { return jobs_.size(); }
    // True while a job runs: what the code under test runs "off the main thread".
    [[nodiscard]] bool runningJob() const { return running_; }

private:
    std::deque<Job> jobs_;
    std::stop_source stop_;
    bool running_ = false;
};

}  // namespace testsupport
