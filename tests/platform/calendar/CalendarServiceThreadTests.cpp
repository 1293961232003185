// The calendar service link's thread with work that ignores its cancellable,
// as some calls of the service's library do: stopping the link frees the
// waiting caller at once, also after the call's deadline has fired its
// cancellable; past the deadline a call takes what the work hands back
// within the gathering time, and no more.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/calendar/CalendarServiceThread.h"

namespace platform::calendar_service {
namespace {

using namespace std::chrono_literals;

// Work that says when its cancellable has fired, then holds the thread until
// it is let go, as a service call that ignores its cancellable would.
class HeldWork {
public:
    void run(GCancellable* cancellable) {
        while (!g_cancellable_is_cancelled(cancellable)) std::this_thread::sleep_for(1ms);
        std::unique_lock lock(mutex_);
        cancelled_ = std::chrono::steady_clock::now();
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    // When the work saw its cancellable fire; none when it did not within `bound`.
    std::optional<std::chrono::steady_clock::time_point> waitForCancel(std::chrono::milliseconds bound) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, bound, [this] { return cancelled_.has_value(); });
        return cancelled_;
    }
    void release() {
        std::lock_guard lock(mutex_);
        if (!released_) releasedAt_ = std::chrono::steady_clock::now();
        released_ = true;
        changed_.notify_all();
    }
    // How long after it saw its cancellable fire the work was let go.
    std::chrono::milliseconds heldPastTheCancel() {
        std::lock_guard lock(mutex_);
        if (!cancelled_ || !released_) return {};
        return std::chrono::duration_cast<std::chrono::milliseconds>(releasedAt_ - *cancelled_);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::chrono::steady_clock::time_point> cancelled_;
    bool released_ = false;
    std::chrono::steady_clock::time_point releasedAt_;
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
            EXPECT_TRUE(work.waitForCancel(60s).has_value()) << "the call's deadline did not reach the work";
        } else {
            std::this_thread::sleep_for(50ms);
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
        // The work let go: the thread ends within the bound.
        EXPECT_TRUE(thread.leave([] {}, 30s));
    }
}

// A call past its deadline takes what its work hands back within the
// gathering time, and gives up on work that is still held when it is over.
// The work hands back only when the test lets it go: before the call returns
// in one row (a minute's gathering time), after it in another (none), and in
// the last half a second after the deadline with the default gathering time,
// which must leave that much room: a busy machine may run the link's thread
// that late, and a call that gave up on it would cost the user the meetings
// it read.
TEST(CalendarServiceThread, WhatTheWorkHandsBackWithinTheGatheringTimeIsTheCallsAnswer) {
    struct Row {
        const char* name;
        std::optional<std::chrono::milliseconds> gatheringTime;  // none: the thread's default
        // After the work saw its deadline; none: once the call has returned.
        std::optional<std::chrono::milliseconds> handedBack;
        bool answered;
    };
    for (const Row row : {Row{"within its own gathering time", 60s, ContextThread::kGatheringTime + 4s, true},
                          Row{"past it", 0ms, std::nullopt, false},
                          Row{"half a second late, within the default gathering time", std::nullopt, 500ms, true}}) {
        SCOPED_TRACE(row.name);
        Interruption interruption;
        std::optional<ContextThread> thread;
        if (row.gatheringTime)
            thread.emplace(*row.gatheringTime);
        else
            thread.emplace();
        HeldWork work;
        auto called = std::async(std::launch::async, [&] {
            return thread->call(5s, interruption, [&](GCancellable* cancellable) { work.run(cancellable); });
        });
        const auto cancelled = work.waitForCancel(60s);
        EXPECT_TRUE(cancelled.has_value()) << "the call's deadline did not reach the work";
        const auto sawTheDeadline = cancelled.value_or(std::chrono::steady_clock::now());
        if (row.handedBack) {
            // Still waiting when the work hands back: a caller that gave up
            // at once, or (in the first row) waited the default rather than
            // its own time, would otherwise find the work done if it ran
            // late itself.
            EXPECT_EQ(called.wait_until(sawTheDeadline + *row.handedBack), std::future_status::timeout)
                << "the call gave up before its work handed back";
            work.release();
        }
        EXPECT_EQ(called.wait_for(30s), std::future_status::ready) << "the call did not end";
        work.release();
        EXPECT_EQ(called.get(), row.answered)
            << "the work handed back " << work.heldPastTheCancel().count() << " ms after it saw the call's deadline";
        EXPECT_TRUE(thread->leave([] {}, 30s));
    }
}

}  // namespace
}  // namespace platform::calendar_service
