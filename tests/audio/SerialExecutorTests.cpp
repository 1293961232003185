// The recorder's worker: jobs run one at a time in posting order, drain()
// waits for all of them, and destruction runs what is queued and then returns.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "audio/SerialExecutor.h"

using rilo::SerialExecutor;

TEST(SerialExecutor, RunsJobsInPostingOrderAndDrainWaitsForThem) {
    SerialExecutor executor;
    std::vector<int> order;  // only the worker writes it until drain() returns
    for (int i = 0; i < 100; ++i) executor.post([&order, i] { order.push_back(i); });
    executor.drain();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(SerialExecutor, DestructionRunsQueuedJobsAndNeverHangs) {
    // Many short lives, so that a stop that arrives while the worker is about
    // to wait gets a chance to happen; each must end, having run its job.
    std::atomic<int> ran{0};
    for (int i = 0; i < 2000; ++i) {
        SerialExecutor executor;
        if (i % 2 == 0) executor.post([&ran] { ++ran; });
    }
    EXPECT_EQ(ran.load(), 1000);
}
