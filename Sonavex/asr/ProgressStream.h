// One session of the recogniser's progress: fractions from 0 to 1 buffered
// without limit for a single reader, ending normally or with an error. The
// emitter writes; whoever asked for the stream reads, on any thread.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

namespace sonavex {

class ProgressStream {
public:
    // The next value, or nullopt once the stream ended normally; rethrows the
    // error it ended with. Blocks until one of these is at hand; throws
    // platform::CancellationError when `stop` is requested while waiting.
    [[nodiscard]] std::optional<double> next(std::stop_token stop = {});

    // Values already sent, without waiting (a reader that only polls).
    [[nodiscard]] std::deque<double> drainAvailable();
    [[nodiscard]] bool isFinished() const;

    // Writer side, used by the progress emitter. Nothing is accepted after the end.
    void send(double value);
    void finish();
    void finish(std::exception_ptr error);

private:
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::deque<double> buffered_;
    bool finished_ = false;
    std::exception_ptr error_;
};

}  // namespace sonavex
