// Worker threads for blocking web calls, reaped as new jobs start.
#include "service/BackgroundRunner.h"

namespace rilo {

ThreadRunner::~ThreadRunner() {
    std::list<Job> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    for (auto& job : jobs)
        if (job.thread.joinable()) job.thread.join();
}

void ThreadRunner::run(std::function<void()> work) {
    std::list<Job> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = jobs_.begin(); it != jobs_.end();) {
            auto next = std::next(it);
            if (*it->finished) finished.splice(finished.end(), jobs_, it);
            it = next;
        }
        auto flag = std::make_shared<bool>(false);
        jobs_.push_back(Job{flag, std::jthread([this, flag, work = std::move(work)] {
                                work();
                                std::lock_guard lock(mutex_);
                                *flag = true;
                            })});
    }
    for (auto& job : finished) job.thread.join();
}

}  // namespace rilo
