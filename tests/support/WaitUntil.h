// Waiting for something another thread or process does. The bound only turns
// a hang into a failure: on a loaded machine the thing waited for may take
// many times its usual time, so a test never asserts how soon it came.
#pragma once

#include <chrono>
#include <thread>

namespace testsupport {

// Asks `condition` every `interval` until it holds (true) or `timeout` has
// passed (false).
template <class Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

}  // namespace testsupport
