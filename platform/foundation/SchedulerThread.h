// A scheduler on a thread of its own: its timers and posted work run on a Qt
// event loop that the thread runs, never on the main thread. For periodic
// checks that the main thread needs to hear of only when something changed,
// so that an idle application is not woken for each of them.
#pragma once

#include <memory>

#include "platform/foundation/Scheduler.h"

namespace platform {

class SchedulerThread {
public:
    // Starts the thread; returns once its scheduler takes work.
    SchedulerThread();
    // Ends the timers and the thread, after work already running there.
    ~SchedulerThread();
    SchedulerThread(const SchedulerThread&) = delete;
    SchedulerThread& operator=(const SchedulerThread&) = delete;

    [[nodiscard]] Scheduler& scheduler();

private:
    class Loop;
    std::unique_ptr<Loop> loop_;
};

}  // namespace platform
