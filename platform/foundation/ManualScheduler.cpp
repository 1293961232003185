// Virtual time for tests: timers run in due order when the test advances the
// clock, posted work when it runs what is pending.
#include "platform/foundation/ManualScheduler.h"

#include <vector>

namespace platform {

ManualClock::ManualClock(TimePoint start) : now_(start) {}

TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::set(TimePoint time) {
    std::lock_guard lock(mutex_);
    now_ = time;
}

void ManualClock::advance(Seconds delta) {
    std::lock_guard lock(mutex_);
    now_ += std::chrono::duration_cast<TimePoint::duration>(delta);
}

ManualScheduler::ManualScheduler() : self_(std::make_shared<ManualScheduler*>(this)) {}

ManualScheduler::~ManualScheduler() {
    std::lock_guard lock(mutex_);
    *self_ = nullptr;
}

Subscription ManualScheduler::after(Seconds delay, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    timers_.emplace(id, Task{clock_.now() + std::chrono::duration_cast<TimePoint::duration>(delay), Seconds{0},
                             std::make_shared<std::function<void()>>(std::move(work))});
    std::weak_ptr<ManualScheduler*> weak = self_;
    return Subscription([weak, id] {
        if (auto self = weak.lock(); self && *self) {
            std::lock_guard lock((*self)->mutex_);
            (*self)->timers_.erase(id);
        }
    });
}

Subscription ManualScheduler::every(Seconds interval, std::function<void()> work) {
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    timers_.emplace(id, Task{clock_.now() + std::chrono::duration_cast<TimePoint::duration>(interval), interval,
                             std::make_shared<std::function<void()>>(std::move(work))});
    std::weak_ptr<ManualScheduler*> weak = self_;
    return Subscription([weak, id] {
        if (auto self = weak.lock(); self && *self) {
            std::lock_guard lock((*self)->mutex_);
            (*self)->timers_.erase(id);
        }
    });
}

void ManualScheduler::post(std::function<void()> work) {
    // Posted work is a timer due now; keeping one queue keeps the order total.
    std::lock_guard lock(mutex_);
    const auto id = nextId_++;
    timers_.emplace(id, Task{clock_.now(), Seconds{0}, std::make_shared<std::function<void()>>(std::move(work))});
}

bool ManualScheduler::runNextDue(TimePoint limit) {
    std::shared_ptr<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it)
            if (it->second.due <= limit && (next == timers_.end() || it->second.due < next->second.due)) next = it;
        if (next == timers_.end()) return false;
        if (next->second.due > clock_.now()) clock_.set(next->second.due);
        work = next->second.work;
        if (next->second.interval.count() > 0) {
            Task again = next->second;
            again.due += std::chrono::duration_cast<TimePoint::duration>(again.interval);
            const auto id = next->first;
            timers_.erase(next);
            timers_.emplace(id, std::move(again));
        } else {
            timers_.erase(next);
        }
    }
    (*work)();
    return true;
}

void ManualScheduler::advance(Seconds delta) {
    const auto limit = clock_.now() + std::chrono::duration_cast<TimePoint::duration>(delta);
    while (runNextDue(limit)) {
    }
    clock_.set(limit);
}

void ManualScheduler::runPending() {
    while (runNextDue(clock_.now())) {
    }
}

std::size_t ManualScheduler::pendingTimers() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

}  // namespace platform
