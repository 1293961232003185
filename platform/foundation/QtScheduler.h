// The application's scheduler: timers and posted work run on the Qt event
// loop of the thread that made the scheduler (the main thread), by the wall
// clock. after(), every(), post() and the cancelling of the handles that
// after() and every() return are safe from any thread: a timer asked for on
// another thread is made, started and stopped on the scheduler's own thread,
// and once a handle's cancel has returned, on whatever thread, its work does
// not start again. A run that had already begun when another thread
// cancelled is not waited for.
#pragma once

#include <chrono>
#include <memory>

#include "platform/foundation/Scheduler.h"
#include "platform/foundation/TimerLegs.h"

class QThread;

namespace platform {

class QtScheduler final : public Scheduler {
public:
    // `longestTimerLeg` is how long one Qt timer is armed at most; tests
    // shorten it to see long delays re-armed without waiting for days.
    explicit QtScheduler(std::chrono::milliseconds longestTimerLeg = TimerLegs::kLongestQtLeg);
    ~QtScheduler() override;
    QtScheduler(const QtScheduler&) = delete;
    QtScheduler& operator=(const QtScheduler&) = delete;

    [[nodiscard]] Subscription after(Seconds delay, std::function<void()> work) override;
    [[nodiscard]] Subscription every(Seconds interval, std::function<void()> work) override;
    void post(std::function<void()> work) override;
    [[nodiscard]] const Clock& clock() const override { return SystemClock::shared(); }

    // The context object that timers and posted work live on, reachable from
    // other threads for as long as the scheduler lives.
    struct Home;

private:
    [[nodiscard]] Subscription schedule(Seconds delay, bool repeating, std::function<void()> work);

    std::shared_ptr<Home> home_;
    std::chrono::milliseconds longestTimerLeg_;
};

}  // namespace platform
