// The application's scheduler: timers and posted work run on the Qt event
// loop of the main thread, by the wall clock. after() and every() are called
// on the main thread; post() is safe from any thread.
#pragma once

#include <chrono>

#include "platform/foundation/Scheduler.h"
#include "platform/foundation/TimerLegs.h"

class QObject;

namespace platform {

class QtScheduler final : public Scheduler {
public:
    // `longestTimerLeg` is how long one Qt timer is armed at most; tests
    // shorten it to see long delays re-armed without waiting for days.
    explicit QtScheduler(std::chrono::milliseconds longestTimerLeg = TimerLegs::kLongestQtLeg);
    ~QtScheduler() override;
    [[nodiscard]] Subscription after(Seconds delay, std::function<void()> work) override;
    [[nodiscard]] Subscription every(Seconds interval, std::function<void()> work) override;
    void post(std::function<void()> work) override;
    [[nodiscard]] const Clock& clock() const override { return SystemClock::shared(); }

private:
    QObject* context_;  // owned; lives on the thread that created the scheduler
    std::chrono::milliseconds longestTimerLeg_;
};

}  // namespace platform
