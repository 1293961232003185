// The worker threads of the application state: ordered work keeps its order,
// and destroying the runner stops and waits for what still runs, or, made
// with a wait, leaves a job stuck past it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TaskRunner.h"
#include "tests/support/WaitUntil.h"

using namespace rilo;
using namespace std::chrono_literals;

TEST(ThreadTaskRunner, RunsOrderedWorkInOrderOffTheCaller) {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<bool> offCaller{true};
    const auto caller = std::this_thread::get_id();
    {
        ThreadTaskRunner runner;
        for (int i = 0; i < 20; ++i)
            runner.runInOrder([&, i](std::stop_token) {
                if (std::this_thread::get_id() == caller) offCaller = false;
                if (i % 5 == 0) std::this_thread::sleep_for(1ms);
                std::lock_guard lock(mutex);
                order.push_back(i);
            });
        while (true) {
            std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mutex);
            if (order.size() == 20) break;
        }
    }
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(offCaller);
}

TEST(ThreadTaskRunner, DestructionStopsAndJoinsRunningWork) {
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    {
        ThreadTaskRunner runner;
        runner.run([&](std::stop_token stop) {
            started = true;
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            stopped = true;
        });
        while (!started) std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(stopped);
}

// A job stuck where no stop reaches it (a file on a share that does not
// answer) is left to its thread once the runner's wait is over, and counted;
// a job that ends within the wait is joined as usual.
TEST(ThreadTaskRunner, DestructionLeavesAJobStuckPastItsWaitRunningAndCountsIt) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        bool ended = false;
    };
    const auto gate = std::make_shared<Gate>();
    // Should the runner wait for the stuck job after all, the gate opens by
    // itself after a while, so that the test fails rather than hangs.
    std::thread valve([gate] {
        std::unique_lock lock(gate->mutex);
        gate->opened.wait_for(lock, testsupport::hangBound(), [&] { return gate->open; });
        gate->open = true;
        gate->opened.notify_all();
    });
    std::atomic<bool> stopped{false};
    const auto before = ThreadTaskRunner::jobsLeftRunning();
    const auto made = std::chrono::steady_clock::now();
    {
        // The job that ends needs a few milliseconds; the wait is far beyond
        // what a loaded machine adds to them, and far below the valve's.
        ThreadTaskRunner runner(2s);
        runner.run([gate](std::stop_token) {
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
            gate->ended = true;
            gate->opened.notify_all();
        });
        runner.run([&stopped](std::stop_token stop) {
            while (!stop.stop_requested()) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(20ms);
            stopped = true;
        });
    }
    EXPECT_LT(std::chrono::steady_clock::now() - made, 30s) << "the runner waited for the stuck job";
    EXPECT_TRUE(stopped) << "a job that ends within the wait is joined";
    EXPECT_EQ(ThreadTaskRunner::jobsLeftRunning(), before + 1);

    std::unique_lock lock(gate->mutex);
    EXPECT_FALSE(gate->ended);
    gate->open = true;
    gate->opened.notify_all();
    EXPECT_TRUE(gate->opened.wait_for(lock, testsupport::hangBound(), [&] { return gate->ended; }))
        << "the job left running ends on its own";
    lock.unlock();
    valve.join();
}
