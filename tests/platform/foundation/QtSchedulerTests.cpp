// The application's scheduler on a real Qt event loop: posted work from other
// threads, one-shot and repeating timers, and handles that end them; and the
// scheduler that runs on a thread of its own.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/QtScheduler.h"
#include "platform/foundation/SchedulerThread.h"
#include "tests/support/QtEventLoop.h"

using namespace platform;

using testsupport::runEventsFor;
using testsupport::runEventsUntil;

namespace {

class QtSchedulerTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "QtSchedulerTests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
};

}  // namespace

TEST_F(QtSchedulerTest, WorkPostedFromOtherThreadsRunsOnTheLoopThreadInPostingOrder) {
    QtScheduler scheduler;
    installMainScheduler(&scheduler);
    const auto loopThread = std::this_thread::get_id();
    std::vector<int> order;
    std::atomic<bool> offLoop{false};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            postToMain([&, i] {
                if (std::this_thread::get_id() != loopThread) offLoop = true;
                order.push_back(i);
            });
    });
    worker.join();
    EXPECT_TRUE(order.empty());
    EXPECT_TRUE(runEventsUntil([&] { return order.size() == 50; }));
    installMainScheduler(nullptr);
    EXPECT_FALSE(offLoop);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST_F(QtSchedulerTest, TimersRunUntilTheirHandleEnds) {
    QtScheduler scheduler;
    int once = 0, cancelled = 0, ticks = 0;
    auto oneShot = scheduler.after(Seconds(0.01), [&] { ++once; });
    auto dropped = scheduler.after(Seconds(0.01), [&] { ++cancelled; });
    dropped.cancel();
    auto repeating = scheduler.every(Seconds(0.005), [&] { ++ticks; });
    EXPECT_TRUE(runEventsUntil([&] { return once == 1 && ticks >= 3; }));
    repeating.cancel();
    const int ticksAtCancel = ticks;
    runEventsFor(50);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(ticks, ticksAtCancel);
}

TEST_F(QtSchedulerTest, ARepeatingTimerMayEndItselfAndHandlesMayOutliveTheScheduler) {
    Subscription selfEnding;
    int ticks = 0;
    Subscription outliving;
    {
        QtScheduler scheduler;
        selfEnding = scheduler.every(Seconds(0.001), [&] {
            if (++ticks == 2) selfEnding.cancel();
        });
        EXPECT_TRUE(runEventsUntil([&] { return ticks == 2; }));
        runEventsFor(20);
        EXPECT_EQ(ticks, 2);
        outliving = scheduler.after(Seconds(60), [] {});
    }
    outliving.cancel();
    runEventsFor(5);
}

TEST_F(QtSchedulerTest, DelaysLongerThanOneTimerHoldsAreReArmedUntilTheyHavePassed) {
    // Legs of 20 ms stand in for the 24.8 days one Qt timer holds.
    QtScheduler scheduler(std::chrono::milliseconds(20));
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 onceAt = -1;
    std::vector<qint64> ticksAt;
    auto once = scheduler.after(Seconds(0.1), [&] { onceAt = elapsed.elapsed(); });
    Subscription repeating;
    repeating = scheduler.every(Seconds(0.05), [&] {
        ticksAt.push_back(elapsed.elapsed());
        if (ticksAt.size() == 3) repeating.cancel();
    });
    EXPECT_TRUE(runEventsUntil([&] { return onceAt >= 0 && ticksAt.size() == 3; }));
    runEventsFor(120);
    // Not at the end of the first leg, and once only; each period in full.
    EXPECT_GE(onceAt, 95);
    ASSERT_EQ(ticksAt.size(), 3u);
    for (std::size_t k = 0; k < ticksAt.size(); ++k) EXPECT_GE(ticksAt[k], static_cast<qint64>(50 * (k + 1)) - 5) << k;
}

TEST_F(QtSchedulerTest, TimersAskedForAndCancelledOnOtherThreadsRunOnTheLoopThreadOrNotAtAll) {
    QtScheduler scheduler;
    const auto loopThread = std::this_thread::get_id();
    std::atomic<bool> offLoop{false};
    const auto onLoop = [&] {
        if (std::this_thread::get_id() != loopThread) offLoop = true;
    };
    std::atomic<int> once{0}, ticks{0}, cancelledEarly{0}, cancelledArmed{0};
    Subscription oneShot, repeating, early;
    auto armed = scheduler.after(Seconds(0.03), [&] { ++cancelledArmed; });
    std::thread asking([&] {
        oneShot = scheduler.after(Seconds(0.01), [&] {
            onLoop();
            ++once;
        });
        repeating = scheduler.every(Seconds(0.005), [&] {
            onLoop();
            ++ticks;
        });
        // Cancelled before the loop has even made its timer.
        early = scheduler.after(Seconds(0.001), [&] { ++cancelledEarly; });
        early.cancel();
        // Armed on the loop thread, cancelled here.
        armed.cancel();
    });
    asking.join();
    EXPECT_TRUE(runEventsUntil([&] { return once == 1 && ticks >= 3; }));

    // Cancelled on another thread while the loop waits: once the cancel has
    // returned, no tick starts.
    std::thread cancelling([&] { repeating.cancel(); });
    cancelling.join();
    const int ticksAtCancel = ticks;
    runEventsFor(60);
    EXPECT_EQ(ticks, ticksAtCancel);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelledEarly, 0);
    EXPECT_EQ(cancelledArmed, 0);
    EXPECT_FALSE(offLoop);
}

// A scheduler thread's timers and posted work run on its own thread, while
// the caller's loop stands still; taking it down ends its timers.
TEST_F(QtSchedulerTest, ASchedulerThreadRunsItsWorkOffTheCallersThread) {
    const auto callerThread = std::this_thread::get_id();
    std::atomic<int> ticks{0}, posted{0}, onCaller{0};
    Subscription repeating;
    {
        SchedulerThread thread;
        repeating = thread.scheduler().every(Seconds(0.005), [&] {
            if (std::this_thread::get_id() == callerThread) ++onCaller;
            ++ticks;
        });
        thread.scheduler().post([&] {
            if (std::this_thread::get_id() == callerThread) ++onCaller;
            ++posted;
        });
        // No loop runs on this thread meanwhile.
        EXPECT_TRUE(testsupport::waitUntil([&] { return ticks >= 3 && posted >= 1; }, testsupport::hangBound(),
                                           std::chrono::milliseconds(1)))
            << ticks << " ticks and " << posted << " posted calls on the scheduler's thread";
        EXPECT_EQ(posted, 1);
    }
    const int ticksAtEnd = ticks;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(ticks, ticksAtEnd);
    EXPECT_EQ(onCaller, 0);
    repeating.cancel();  // after its scheduler has gone
}
