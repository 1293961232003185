// A main loop for tests on real parts: the manual scheduler is advanced with
// the clock on the wall, so timers and posted work run as they would in the
// application while real threads do their part.
#pragma once

#include <chrono>
#include <source_location>
#include <thread>

#include "platform/foundation/ManualScheduler.h"
#include "tests/support/WaitUntil.h"

namespace testsupport {

struct RealTimeLoop {
    platform::ManualScheduler& scheduler;

    void pumpFor(std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) step();
    }
    // Pumps until `done` holds; false once `limit` has passed, which only a
    // hang reaches. `where` is the line that asked for the wait.
    template <typename Predicate>
    bool pumpUntil(Predicate done, std::chrono::milliseconds limit = hangBound(),
                   const std::source_location& where = std::source_location::current()) {
        const detail::CutOfWait cut(limit);
        const auto start = std::chrono::steady_clock::now();
        while (!done()) {
            if (const auto now = std::chrono::steady_clock::now(); now > start + limit) {
                cut.report(now - start, where);
                return false;
            }
            step();
        }
        return true;
    }
    void step() {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        scheduler.advance(platform::Seconds(0.01));
    }
};

}  // namespace testsupport
