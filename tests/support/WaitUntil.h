// Waiting for something another thread or process does. The bound only turns
// a hang into a failure: on a loaded machine the thing waited for may take
// many times its usual time, so a test never asserts how soon it came.
#pragma once

#include <algorithm>
#include <chrono>
#include <thread>

namespace testsupport {

// How long a test waits for work that is coming (a process or window
// starting, a service answering, a recogniser's text) before it calls the
// wait a hang. It lies far past what that work takes on a machine running
// three times as many jobs as it has cores, so only a real hang reaches it;
// a wait for work that grows with its input (audio to decode) scales with
// the input instead. The test's own time limit (ctest's TIMEOUT) lies past
// it, so that the failure names what was waited for.
inline constexpr std::chrono::milliseconds hangBound = std::chrono::minutes(3);

// How long a test waits for a recogniser to decode `seconds` of audio before
// it calls the wait a hang. Decoding keeps pace with the audio on an idle
// machine and falls behind it on a busy one (a live stream of a minute took
// over two on a machine running three jobs per core), so the bound is ten
// times the audio, never less than the bound for work that is coming.
inline std::chrono::milliseconds decodingBound(double seconds) {
    return std::max(hangBound, std::chrono::milliseconds(static_cast<long long>(seconds * 10'000)));
}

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
