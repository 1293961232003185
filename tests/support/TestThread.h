// A thread for a test body that hands its exception back to the test as a
// named failure when it is joined, instead of letting it end the whole test
// binary. It joins itself when it goes out of scope, also when the test body
// throws first, so an unjoined thread never aborts the process either.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <utility>

namespace testsupport {

class TestThread {
public:
    explicit TestThread(std::function<void()> body)
        : thread_([this, body = std::move(body)] {
              try {
                  body();
              } catch (const std::exception& error) {
                  failure_ = std::string("test thread failed: ") + error.what();
              } catch (...) {
                  failure_ = "test thread failed with an exception that is not a std::exception";
              }
          }) {}
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    ~TestThread() { join(); }

    // Waits for the thread; what it threw is recorded as a failure of the test.
    void join() {
        if (!thread_.joinable()) return;
        thread_.join();
        if (!failure_.empty()) ADD_FAILURE() << failure_;
    }

private:
    // Written by the thread, read only after it has been joined.
    std::string failure_;
    std::thread thread_;
};

}  // namespace testsupport
