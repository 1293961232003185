// The worker threads behind the application state's blocking work.
#include "core/TaskRunner.h"

#include <algorithm>
#include <atomic>

namespace rilo {

namespace {

std::atomic<std::size_t> leftRunning{0};

}  // namespace

ThreadTaskRunner::ThreadTaskRunner() : orderedWorker_([this](std::stop_token stop) { serveOrderedQueue(stop); }) {}

ThreadTaskRunner::ThreadTaskRunner(std::chrono::milliseconds leaveStuckJobsAfter)
    : leaveStuckJobsAfter_(leaveStuckJobsAfter),
      orderedWorker_([this](std::stop_token stop) { serveOrderedQueue(stop); }) {}

ThreadTaskRunner::~ThreadTaskRunner() {
    stop_.request_stop();
    orderedWorker_.request_stop();
    queued_.notify_all();
    if (orderedWorker_.joinable()) orderedWorker_.join();
    std::list<Running> running;
    {
        std::unique_lock lock(ends_->mutex);
        running.swap(running_);
        if (leaveStuckJobsAfter_) {
            ends_->ended.wait_for(lock, *leaveStuckJobsAfter_, [&running] {
                return std::all_of(running.begin(), running.end(), [](const Running& job) { return *job.finished; });
            });
            for (auto& job : running) {
                if (*job.finished) continue;
                job.thread.detach();
                ++leftRunning;
            }
        }
    }
    for (auto& job : running)
        if (job.thread.joinable()) job.thread.join();
}

std::size_t ThreadTaskRunner::jobsLeftRunning() {
    return leftRunning.load();
}

void ThreadTaskRunner::run(Job job) {
    std::list<Running> finished;
    {
        std::lock_guard lock(ends_->mutex);
        for (auto it = running_.begin(); it != running_.end();) {
            auto next = std::next(it);
            if (*it->finished) finished.splice(finished.end(), running_, it);
            it = next;
        }
        auto flag = std::make_shared<bool>(false);
        auto stop = stop_.get_token();
        running_.push_back(Running{flag, std::jthread([ends = ends_, flag, stop, job = std::move(job)] {
                                       job(stop);
                                       std::lock_guard lock(ends->mutex);
                                       *flag = true;
                                       ends->ended.notify_all();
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
