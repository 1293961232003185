// Captures a test's standard output or standard error for as long as it
// lives. Only one capture of a stream may exist at a time, so a test that
// throws while capturing must still release it: this does so when it goes
// out of scope, and later tests then fail on their own rather than abort.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

class CapturedOutput {
public:
    enum class Stream { standardOutput, standardError };

    explicit CapturedOutput(Stream stream) : stream_(stream) {
        if (stream_ == Stream::standardOutput)
            ::testing::internal::CaptureStdout();
        else
            ::testing::internal::CaptureStderr();
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;
    ~CapturedOutput() { (void)release(); }

    // Ends the capture and returns what was written; "" once released.
    std::string release() {
        if (released_) return {};
        released_ = true;
        return stream_ == Stream::standardOutput ? ::testing::internal::GetCapturedStdout()
                                                 : ::testing::internal::GetCapturedStderr();
    }

private:
    Stream stream_;
    bool released_ = false;
};

}  // namespace testsupport
