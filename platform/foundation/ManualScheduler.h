// A scheduler and clock driven by the test: time stands still until advance()
// moves it, and due work runs in time order on the caller's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "platform/foundation/Scheduler.h"

namespace platform {

class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint{} + std::chrono::hours(24 * 365 * 56));
    [[nodiscard]] TimePoint now() const override;
    void set(TimePoint time);
    void advance(Seconds delta);

private:
    mutable std::mutex mutex_;
    TimePoint now_;
};

class ManualScheduler final : public Scheduler {
public:
    ManualScheduler();
    ~ManualScheduler() override;

    [[nodiscard]] Subscription after(Seconds delay, std::function<void()> work) override;
    [[nodiscard]] Subscription every(Seconds interval, std::function<void()> work) override;
    void post(std::function<void()> work) override;
    [[nodiscard]] const Clock& clock() const override { return clock_; }
    [[nodiscard]] ManualClock& manualClock() { return clock_; }

    // Moves virtual time forward by `delta`, running everything that falls
    // due on the way (posted work first, then timers in due order).
    void advance(Seconds delta);
    // Runs posted work and timers already due, without moving time.
    void runPending();
    [[nodiscard]] std::size_t pendingTimers() const;

private:
    struct Task {
        TimePoint due;
        Seconds interval{0};  // zero for one-shot
        std::shared_ptr<std::function<void()>> work;
    };
    bool runNextDue(TimePoint limit);

    ManualClock clock_;
    mutable std::mutex mutex_;
    std::uint64_t nextId_ = 0;
    std::map<std::uint64_t, Task> timers_;  // by id; ids grow, so ties run in scheduling order
    std::shared_ptr<ManualScheduler*> self_;
};

}  // namespace platform
