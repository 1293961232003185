// One reader's stream of window updates: an unbounded, thread-safe queue that
// the recogniser fills and the reader drains. Ends when the recogniser is
// cancelled, or when the reader closes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "Sonavex/vocabulary/SlidingWindowTranscriptionUpdate.h"

namespace sonavex {

class SlidingWindowUpdateStream {
public:
    // False when the stream has ended; the update is then dropped.
    bool push(SlidingWindowTranscriptionUpdate update) {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return false;
            updates_.push_back(std::move(update));
        }
        ready_.notify_all();
        return true;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        ready_.notify_all();
    }

    // The next update; none once the stream has ended and is drained.
    std::optional<SlidingWindowTranscriptionUpdate> next() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return closed_ || !updates_.empty(); });
        return takeLocked();
    }

    // As next(), but gives up after `timeout`.
    std::optional<SlidingWindowTranscriptionUpdate> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        ready_.wait_for(lock, timeout, [&] { return closed_ || !updates_.empty(); });
        return takeLocked();
    }

    std::optional<SlidingWindowTranscriptionUpdate> tryNext() {
        std::lock_guard lock(mutex_);
        return takeLocked();
    }

    [[nodiscard]] bool isClosed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

private:
    std::optional<SlidingWindowTranscriptionUpdate> takeLocked() {
        if (updates_.empty()) return std::nullopt;
        SlidingWindowTranscriptionUpdate update = std::move(updates_.front());
        updates_.pop_front();
        return update;
    }

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<SlidingWindowTranscriptionUpdate> updates_;
    bool closed_ = false;
};

}  // namespace sonavex
