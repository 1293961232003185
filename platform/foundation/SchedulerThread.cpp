// The thread and its loop. The Qt scheduler belongs to the thread that makes
// it, so the thread makes it, runs its loop, and takes it down again.
#include "platform/foundation/SchedulerThread.h"

#include <QThread>
#include <condition_variable>
#include <mutex>

#include "platform/foundation/QtScheduler.h"

namespace platform {

class SchedulerThread::Loop final : public QThread {
public:
    Scheduler& waitForScheduler() {
        std::unique_lock lock(mutex_);
        made_.wait(lock, [this] { return scheduler_ != nullptr; });
        return *scheduler_;
    }

protected:
    void run() override {
        QtScheduler scheduler;
        {
            std::lock_guard lock(mutex_);
            scheduler_ = &scheduler;
        }
        made_.notify_all();
        exec();
    }

private:
    std::mutex mutex_;
    std::condition_variable made_;
    Scheduler* scheduler_ = nullptr;  // guarded by `mutex_`; valid until the loop ends
};

SchedulerThread::SchedulerThread() : loop_(std::make_unique<Loop>()) {
    loop_->setObjectName("wrenly-timers");
    loop_->start();
    (void)loop_->waitForScheduler();
}

SchedulerThread::~SchedulerThread() {
    loop_->quit();
    loop_->wait();
}

Scheduler& SchedulerThread::scheduler() {
    return loop_->waitForScheduler();
}

}  // namespace platform
