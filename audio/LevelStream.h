// The level stream of a recording: the capture side yields one level per
// processed buffer, the user interface reads them in order. It buffers
// without bound and ends when the recording stops; a reader then gets the
// values still queued and afterwards learns that the stream has finished.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace rilo {

class LevelStream {
public:
    [[nodiscard]] static std::shared_ptr<LevelStream> make() { return std::make_shared<LevelStream>(); }
    [[nodiscard]] static std::shared_ptr<LevelStream> makeFinished() {
        auto stream = make();
        stream->finish();
        return stream;
    }

    // Producer end.
    void yield(float level) {
        {
            std::lock_guard lock(mutex_);
            if (finished_) return;
            values_.push_back(level);
        }
        changed_.notify_all();
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            finished_ = true;
        }
        changed_.notify_all();
    }

    // Consumer end: the next level, waiting for one; nothing once the stream
    // has finished and every queued value was read.
    [[nodiscard]] std::optional<float> next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !values_.empty() || finished_; });
        return popLocked();
    }
    // As next(), but gives up after `timeout` (also returning nothing).
    [[nodiscard]] std::optional<float> next(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return !values_.empty() || finished_; });
        return popLocked();
    }
    // Every level queued now, without waiting.
    [[nodiscard]] std::vector<float> drain() {
        std::lock_guard lock(mutex_);
        std::vector<float> values(values_.begin(), values_.end());
        values_.clear();
        return values;
    }
    [[nodiscard]] bool isFinished() const {
        std::lock_guard lock(mutex_);
        return finished_;
    }

private:
    std::optional<float> popLocked() {
        if (values_.empty()) return std::nullopt;
        const float value = values_.front();
        values_.pop_front();
        return value;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<float> values_;
    bool finished_ = false;
};

}  // namespace rilo
