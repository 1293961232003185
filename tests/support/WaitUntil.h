// Waiting for something another thread or process does. The bound only turns
// a hang into a failure: on a loaded machine the thing waited for may take
// many times its usual time, so a test never asserts how soon it came.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <thread>
#include <utility>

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
// unrelated failure still has time to finish. Once that minute is spent, each
// later wait still gets a few seconds, so that a teardown step of a fraction
// of a second does not fail for want of time: the few waits left after the
// minute (a fixture's teardown) end well inside the test's time limit, which
// lies past `hangLimit` plus that minute.
inline constexpr std::chrono::milliseconds afterFailureWait = std::chrono::seconds(30);
inline constexpr std::chrono::milliseconds afterFailureLimit = std::chrono::minutes(1);
inline constexpr std::chrono::milliseconds afterFailureFloor = std::chrono::seconds(5);

namespace detail {

// What the waits know of the running test, kept by a listener of the test
// framework (below) and read from any thread; programs without the framework
// (benchmarks that share these waits) never see a failure.
struct RunningTest {
    std::atomic<unsigned long long> failures{0};  // a new number at each first failure of a test or phase
    std::atomic<bool> failed{false};
};
inline RunningTest runningTest;

// The last bound that `hangBound` or `decodingBound` gave cut on this
// thread, and after which failure. A wait takes it as it begins, from the
// bound its caller has just asked for, and drops what its condition's own
// bounds noted meanwhile, so that a note never outlives the wait it was for.
struct CutBound {
    unsigned long long failure = 0;
    std::chrono::milliseconds given{-1};
    std::chrono::milliseconds wanted{0};
};
inline thread_local CutBound lastCut;

// `wanted` while the running test holds; once it has failed, no more than
// the share of the after-failure time that is left, and never less than the
// floor (or `wanted`, if that is shorter).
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
    return std::min(wanted, std::max(std::min(left, afterFailureWait), afterFailureFloor));
}

// `boundFor(wanted)`, noted for the wait it is handed to.
inline std::chrono::milliseconds notedBound(std::chrono::milliseconds wanted) {
    const auto given = boundFor(wanted);
    lastCut = given < wanted ? CutBound{runningTest.failures.load(), given, wanted} : CutBound{};
    return given;
}

// Whether a wait's bound is one cut after an earlier failure of the running
// test, taken as the wait begins: a wait that ends unmet says so, else it
// would read as a hang of its own. A bound noted and never handed to one of
// these waits (one given to a condition variable, say) stays until the next
// wait begins, which takes it for its own when its bound is the same; and
// a bound handed to two waits is noted for the first only.
class CutOfWait {
public:
    explicit CutOfWait(std::chrono::milliseconds bound) : cut_(std::exchange(lastCut, CutBound{})), bound_(bound) {}
    ~CutOfWait() { lastCut = CutBound{}; }
    CutOfWait(const CutOfWait&) = delete;
    CutOfWait& operator=(const CutOfWait&) = delete;

    // What the wait, unmet after `waited`, adds to its report; empty when its
    // bound was not cut.
    [[nodiscard]] std::string note(std::chrono::steady_clock::duration waited) const {
        if (!cut()) return {};
        char text[160];
        std::snprintf(text, sizeof text,
                      "not met after %.1f s: cut to %.1f s (of %.0f s) after an earlier failure in this test",
                      std::chrono::duration<double>(waited).count(), std::chrono::duration<double>(bound_).count(),
                      std::chrono::duration<double>(cut_.wanted).count());
        return text;
    }
    // Whether the wait's bound is one cut after an earlier failure of the running test.
    [[nodiscard]] bool cut() const {
        return cut_.given == bound_ && runningTest.failed.load() && cut_.failure == runningTest.failures.load();
    }
    // Says the note on standard error, naming where the wait was asked for;
    // the test's own report follows.
    void report(std::chrono::steady_clock::duration waited, const std::source_location& where) const {
        if (const auto text = note(waited); !text.empty())
            std::fprintf(stderr, "%s:%u: wait %s\n", where.file_name(), static_cast<unsigned>(where.line()),
                         text.c_str());
    }

private:
    CutBound cut_;
    std::chrono::milliseconds bound_;
};

// The end of the innermost wait running on this thread whose bound was cut
// after an earlier failure, kept while that wait runs, so that bounded work
// its condition does (a reading of an application's accessible objects) can
// end when the wait does: such a wait's bound is what the test has left to
// give. A wait whose bound was not cut sets none: its condition's work keeps
// its own bounds, as the test has not failed.
class CutWaitInProgress {
public:
    explicit CutWaitInProgress(std::optional<std::chrono::steady_clock::time_point> end)
        : outer_(innermost()), active_(end.has_value()) {
        if (!active_) return;
        // A wait inside another cut wait ends no later than it.
        end_ = outer_ ? std::min(*end, outer_->end_) : *end;
        innermost() = this;
    }
    ~CutWaitInProgress() {
        if (active_) innermost() = outer_;
    }
    CutWaitInProgress(const CutWaitInProgress&) = delete;
    CutWaitInProgress& operator=(const CutWaitInProgress&) = delete;

    // When the cut waits running on this thread end; nothing outside one.
    [[nodiscard]] static std::optional<std::chrono::steady_clock::time_point> end() {
        if (const CutWaitInProgress* wait = innermost()) return wait->end_;
        return std::nullopt;
    }

private:
    static const CutWaitInProgress*& innermost() {
        static thread_local const CutWaitInProgress* wait = nullptr;
        return wait;
    }

    const CutWaitInProgress* outer_;
    bool active_;
    std::chrono::steady_clock::time_point end_{};
};

}  // namespace detail

// The bound of a wait for work that is coming: `hangLimit`, or less once the
// running test has failed.
inline std::chrono::milliseconds hangBound() { return detail::notedBound(hangLimit); }

// How long a test waits for a recogniser to decode `seconds` of audio before
// it calls the wait a hang. Decoding keeps pace with the audio on an idle
// machine and falls behind it on a busy one (a live stream of a minute took
// over two on a machine running three jobs per core), so the bound is ten
// times the audio, never less than the bound for work that is coming.
inline std::chrono::milliseconds decodingBound(double seconds) {
    return detail::notedBound(
        std::max(hangLimit, std::chrono::milliseconds(static_cast<long long>(seconds * 10'000))));
}

// Asks `condition` every `interval` until it holds (true) or `timeout` has
// passed (false). `where` is the line that asked for the wait; a helper that
// waits on a test's behalf passes on the test's line. Once its bound was cut
// after an earlier failure, bounded work `condition` does may ask when the
// wait ends (CutWaitInProgress::end).
template <class Condition>
bool waitUntil(Condition&& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10),
               const std::source_location& where = std::source_location::current()) {
    const detail::CutOfWait cut(timeout);
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + timeout;
    const detail::CutWaitInProgress running(cut.cut() ? std::optional(deadline) : std::nullopt);
    for (;;) {
        if (condition()) return true;
        if (const auto now = std::chrono::steady_clock::now(); now >= deadline) {
            cut.report(now - start, where);
            return false;
        }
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
