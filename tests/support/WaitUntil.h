// Waiting for something another thread or process does. The bound only turns
// a hang into a failure: on a loaded machine the thing waited for may take
// many times its usual time, so a test never asserts how soon it came.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace testsupport {

// How long a test waits for work that is coming (a process or window
// starting, a service answering, a recogniser's text) before it calls the
// wait a hang. It lies far past what that work takes on a machine running
// three times as many jobs as it has cores, so only a real hang reaches it;
// a wait for work that grows with its input (audio to decode) scales with
// the input instead. The test's own time limit (ctest's TIMEOUT) lies past
// it, so that the failure names what was waited for.
inline constexpr std::chrono::milliseconds hangLimit = std::chrono::minutes(3);

// Once the running test has failed (most often a wait that reached its
// bound), each wait after it gets at most half a minute, and all of them
// together a minute. A hang seldom ends by itself, and a test whose waits each
// sat out the whole bound would reach its time limit first: its later waits
// would go unnamed and its fixture would not clean up. Sound work after an
// unrelated failure still has time to finish.
inline constexpr std::chrono::milliseconds afterFailureWait = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds afterFailureLimit = std::chrono::minutes(1);

namespace detail {

// What the waits know of the running test, kept by a listener of the test
// framework (below) and read from any thread; programs without the framework
// (benchmarks that share these waits) never see a failure.
struct RunningTest {
    std::atomic<unsigned long long> failures{0};  // a new number at each first failure of a test or phase
    std::atomic<bool> failed{false};
};
inline RunningTest runningTest;

// `wanted` while the running test holds; once it has failed, no more than
// the share of the after-failure time that is left.
inline std::chrono::milliseconds boundFor(std::chrono::milliseconds wanted) {
    if (!runningTest.failed.load()) return wanted;
    static std::mutex guard;
    static unsigned long long failureCounted = 0;
    static std::chrono::steady_clock::time_point failureSeen;
    const std::scoped_lock lock(guard);
    const auto now = std::chrono::steady_clock::now();
    if (const auto failure = runningTest.failures.load(); failureCounted != failure) {
        failureCounted = failure;
        failureSeen = now;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(failureSeen + afterFailureLimit - now);
    return std::clamp(std::min(left, afterFailureWait), std::chrono::milliseconds(0), wanted);
}

}  // namespace detail

// The bound of a wait for work that is coming: `hangLimit`, or less once the
// running test has failed.
inline std::chrono::milliseconds hangBound() { return detail::boundFor(hangLimit); }

// How long a test waits for a recogniser to decode `seconds` of audio before
// it calls the wait a hang. Decoding keeps pace with the audio on an idle
// machine and falls behind it on a busy one (a live stream of a minute took
// over two on a machine running three jobs per core), so the bound is ten
// times the audio, never less than the bound for work that is coming.
inline std::chrono::milliseconds decodingBound(double seconds) {
    return detail::boundFor(
        std::max(hangLimit, std::chrono::milliseconds(static_cast<long long>(seconds * 10'000))));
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

// A test program's files include the test framework before this header, and
// any one of them sets the listener that tells the waits how the running test
// fares. The framework calls it under its own lock, for a failure on any
// thread; failures a test expects (EXPECT_NONFATAL_FAILURE) do not reach it.
#if defined(GOOGLETEST_INCLUDE_GTEST_GTEST_H_) || defined(GTEST_INCLUDE_GTEST_GTEST_H_)
namespace testsupport::detail {

// A failure outside a test (a suite's or the environment's set-up or
// tear-down) counts for the waits of that phase only: each test, suite and
// environment phase begins clear.
class RunningTestListener : public ::testing::EmptyTestEventListener {
    void OnEnvironmentsSetUpStart(const ::testing::UnitTest&) override { runningTest.failed = false; }
    void OnTestSuiteStart(const ::testing::TestSuite&) override { runningTest.failed = false; }
    void OnTestStart(const ::testing::TestInfo&) override { runningTest.failed = false; }
    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.failed() || runningTest.failed) return;
        ++runningTest.failures;
        runningTest.failed = true;
    }
    void OnTestEnd(const ::testing::TestInfo&) override { runningTest.failed = false; }
    void OnEnvironmentsTearDownStart(const ::testing::UnitTest&) override { runningTest.failed = false; }
};

inline const bool runningTestListened = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RunningTestListener);  // the framework owns it
    return true;
}();

}  // namespace testsupport::detail
#endif
