// Timers and deferred work: the one-shot and repeating timers of the
// application (pollers, countdowns, refresh timers) and work posted to the
// main thread. Implementations: the Qt event loop in the application, and
// ManualScheduler for tests, which runs due work when virtual time advances.
#pragma once

#include <functional>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Published.h"

namespace platform {

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // Runs `work` once after `delay` on the scheduler's thread. Destroying or
    // cancelling the returned handle before then means it never runs.
    [[nodiscard]] virtual Subscription after(Seconds delay, std::function<void()> work) = 0;
    // Runs `work` every `interval` until the handle ends.
    [[nodiscard]] virtual Subscription every(Seconds interval, std::function<void()> work) = 0;
    // Runs `work` soon on the scheduler's thread, in posting order.
    virtual void post(std::function<void()> work) = 0;
    // The time this scheduler runs by.
    [[nodiscard]] virtual const Clock& clock() const = 0;
};

}  // namespace platform
