// Buffering and hand-over of one progress session.
#include "Sonavex/asr/ProgressStream.h"

#include <utility>

#include "platform/foundation/CancellationError.h"

namespace sonavex {

std::optional<double> ProgressStream::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, stop, [this] { return !buffered_.empty() || finished_; });
    if (!buffered_.empty()) {
        const double value = buffered_.front();
        buffered_.pop_front();
        return value;
    }
    if (!finished_) throw platform::CancellationError();
    if (error_) {
        // A single reader: the error ends its loop once.
        std::exception_ptr error = std::exchange(error_, nullptr);
        std::rethrow_exception(error);
    }
    return std::nullopt;
}

std::deque<double> ProgressStream::drainAvailable() {
    std::lock_guard lock(mutex_);
    return std::exchange(buffered_, {});
}

bool ProgressStream::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void ProgressStream::send(double value) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        buffered_.push_back(value);
    }
    changed_.notify_all();
}

void ProgressStream::finish() {
    finish(nullptr);
}

void ProgressStream::finish(std::exception_ptr error) {
    {
        std::lock_guard lock(mutex_);
        if (finished_) return;
        finished_ = true;
        error_ = std::move(error);
    }
    changed_.notify_all();
}

}  // namespace sonavex
