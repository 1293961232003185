// The worker threads of the application state: ordered work keeps its order,
// and destroying the runner stops and waits for what still runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/TaskRunner.h"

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
