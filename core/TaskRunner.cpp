// The worker threads behind the application state's blocking work.
#include "core/TaskRunner.h"

namespace rilo {

ThreadTaskRunner::ThreadTaskRunner() : orderedWorker_([this](std::stop_token stop) { serveOrderedQueue(stop); }) {}

ThreadTaskRunner::~ThreadTaskRunner() {
    stop_.request_stop();
    orderedWorker_.request_stop();
    queued_.notify_all();
    if (orderedWorker_.joinable()) orderedWorker_.join();
    std::list<Running> running;
    {
        std::lock_guard lock(mutex_);
        running.swap(running_);
    }
    for (auto& job : running) {
        job.thread.request_stop();
        if (job.thread.joinable()) job.thread.join();
    }
}

void ThreadTaskRunner::run(Job job) {
    std::list<Running> finished;
    {
        std::lock_guard lock(mutex_);
        for (auto it = running_.begin(); it != running_.end();) {
            auto next = std::next(it);
            if (*it->finished) finished.splice(finished.end(), running_, it);
            it = next;
        }
        auto flag = std::make_shared<bool>(false);
        auto stop = stop_.get_token();
        running_.push_back(Running{flag, std::jthread([this, flag, stop, job = std::move(job)] {
                                       job(stop);
                                       std::lock_guard lock(mutex_);
                                       *flag = true;
                                   })});
    }
    for (auto& job : finished) job.thread.join();
}

void ThreadTaskRunner::runInOrder(Job job) {
    {
        std::lock_guard lock(mutex_);
        ordered_.push_back(std::move(job));
    }
    queued_.notify_all();
}

void ThreadTaskRunner::serveOrderedQueue(std::stop_token stop) {
    while (true) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            queued_.wait(lock, stop, [&] { return !ordered_.empty(); });
            if (stop.stop_requested()) return;
            job = std::move(ordered_.front());
            ordered_.pop_front();
        }
        job(stop_.get_token());
    }
}

}  // namespace rilo
