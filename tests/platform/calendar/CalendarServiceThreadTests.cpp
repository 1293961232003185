// The calendar service link's thread with work that ignores its cancellable,
// as some calls of the service's library do: stopping the link frees the
// waiting caller at once, also after the call's deadline has fired its
// cancellable; past the deadline a call takes what the work hands back
// within the gathering time, and no more; by default that time is long
// enough for a busy machine's late answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/calendar/CalendarServiceThread.h"
#include "tests/support/WaitUntil.h"

namespace platform::calendar_service {
namespace {

using namespace std::chrono_literals;
using testsupport::hangBound;

// Work that says when it has begun and when its cancellable has fired, then
// holds the thread until it is let go, as a service call that ignores its
// cancellable would.
class HeldWork {
public:
    void run(GCancellable* cancellable) {
        {
            std::lock_guard lock(mutex_);
            begun_ = true;
            changed_.notify_all();
        }
        while (!g_cancellable_is_cancelled(cancellable)) std::this_thread::sleep_for(1ms);
        std::unique_lock lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    bool waitForStart() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, hangBound(), [this] { return begun_; });
    }
    bool waitForCancel() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, hangBound(), [this] { return cancelled_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool begun_ = false;
    bool cancelled_ = false;
    bool released_ = false;
};

TEST(CalendarServiceThread, AStopFreesTheCallerAtOnceBeforeAndAfterTheCallsDeadline) {
    // A caller that the stop does not wake waits on to its deadline and the
    // gathering time after it. Here that is a minute in either row, so that
    // a stop that wakes it is told from one that does not by far more than a
    // busy machine takes to schedule the woken caller.
    struct Row {
        const char* name;
        std::chrono::milliseconds timeout;
        std::chrono::milliseconds gatheringTime;
        bool stopAfterTheDeadline;
    };
    constexpr auto kFreedWithin = 10s;
    for (const Row row : {Row{"before the deadline", 60s, ContextThread::kGatheringTime, false},
                          Row{"after the deadline", 5s, 60s, true}}) {
        SCOPED_TRACE(row.name);
        Interruption interruption;
        ContextThread thread(row.gatheringTime);
        HeldWork work;
        auto called = std::async(std::launch::async, [&] {
            return thread.call(row.timeout, interruption, [&](GCancellable* cancellable) { work.run(cancellable); });
        });
        if (row.stopAfterTheDeadline) {
            // The deadline has fired the call's cancellable: the caller now
            // waits only for what the work gathered. (A deadline the thread
            // surely reaches the work by: a call whose deadline passes before
            // its turn is not made.)
            EXPECT_TRUE(work.waitForCancel()) << "the call's deadline did not reach the work";
        } else {
            EXPECT_TRUE(work.waitForStart()) << "the thread never ran the work";
        }
        const auto stopped = std::chrono::steady_clock::now();
        interruption.stop();
        const bool freed = called.wait_for(kFreedWithin) == std::future_status::ready;
        const auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_TRUE(freed) << "the caller was still waiting "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                           << " ms after the stop";
        EXPECT_FALSE(called.get());
        work.release();
        // The work let go: the thread ends.
        EXPECT_TRUE(thread.leave([] {}, hangBound()));
    }
}

// A call past its deadline takes what its work hands back within the
// gathering time, and gives up on work that is still held when it is over.
// The work hands back only when the test lets it go: before the call returns
// in one row (a minute's gathering time), after it in the other (none).
TEST(CalendarServiceThread, WhatTheWorkHandsBackWithinTheGatheringTimeIsTheCallsAnswer) {
    struct Row {
        const char* name;
        std::chrono::milliseconds gatheringTime;
        bool handedBackInTime;
    };
    for (const Row row : {Row{"within the gathering time", 60s, true}, Row{"past it", 0ms, false}}) {
        SCOPED_TRACE(row.name);
        Interruption interruption;
        ContextThread thread(row.gatheringTime);
        HeldWork work;
        auto called = std::async(std::launch::async, [&] {
            return thread.call(5s, interruption, [&](GCancellable* cancellable) { work.run(cancellable); });
        });
        EXPECT_TRUE(work.waitForCancel()) << "the call's deadline did not reach the work";
        if (row.handedBackInTime) {
            // Still waiting well past the default gathering time: a caller that
            // gave up at once, or waited the default rather than its own time,
            // would otherwise find the work done if it ran late itself.
            EXPECT_EQ(called.wait_for(ContextThread::kGatheringTime + 4s), std::future_status::timeout)
                << "the call gave up before its gathering time";
            work.release();
        }
        EXPECT_EQ(called.wait_for(hangBound()), std::future_status::ready) << "the call did not end";
        work.release();
        EXPECT_EQ(called.get(), row.handedBackInTime);
        EXPECT_TRUE(thread.leave([] {}, hangBound()));
    }
}

// With the default gathering time a call still waits for its work half a
// second after its deadline: a busy machine may run the link's thread that
// late, and a call that gave up on it would cost the user the meetings it
// read. The wait is measured from before the call to after its end, a span
// that a loaded machine only lengthens.
TEST(CalendarServiceThread, ByDefaultACallWaitsForItsWorkHalfASecondPastItsDeadline) {
    constexpr auto kTimeout = 200ms;
    Interruption interruption;
    ContextThread thread;
    HeldWork work;
    const auto start = std::chrono::steady_clock::now();
    auto called = std::async(std::launch::async, [&] {
        return thread.call(kTimeout, interruption, [&](GCancellable* cancellable) { work.run(cancellable); });
    });
    EXPECT_EQ(called.wait_for(hangBound()), std::future_status::ready) << "the call did not end";
    const auto waited = std::chrono::steady_clock::now() - start;
    work.release();
    EXPECT_FALSE(called.get()) << "held work handed back nothing";
    EXPECT_GE(waited, kTimeout + 500ms)
        << "the call gave up on its work "
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited - kTimeout).count() << " ms after its deadline";
    EXPECT_TRUE(thread.leave([] {}, hangBound()));
}

}  // namespace
}  // namespace platform::calendar_service
