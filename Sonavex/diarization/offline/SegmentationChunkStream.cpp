#include "Sonavex/diarization/offline/SegmentationChunkStream.h"

#include "platform/foundation/CancellationError.h"

namespace sonavex {

SegmentationChunkStream::YieldResult SegmentationChunkStream::yield(SegmentationChunk chunk) {
    {
        std::scoped_lock lock(mutex_);
        if (finished_ || terminated_) return YieldResult::terminated;
        queued_.push_back(std::move(chunk));
    }
    available_.notify_one();
    return YieldResult::enqueued;
}

void SegmentationChunkStream::finish() {
    finish(nullptr);
}

void SegmentationChunkStream::finish(std::exception_ptr error) {
    {
        std::scoped_lock lock(mutex_);
        if (finished_ || terminated_) return;
        finished_ = true;
        error_ = std::move(error);
    }
    available_.notify_all();
}

void SegmentationChunkStream::terminate() {
    {
        std::scoped_lock lock(mutex_);
        terminated_ = true;
        queued_.clear();
    }
    available_.notify_all();
}

std::optional<SegmentationChunk> SegmentationChunkStream::next(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    const bool ready = available_.wait(lock, stop, [this] { return !queued_.empty() || finished_ || terminated_; });
    if (!ready) throw platform::CancellationError();
    if (terminated_) return std::nullopt;
    if (!queued_.empty()) {
        SegmentationChunk chunk = std::move(queued_.front());
        queued_.pop_front();
        return chunk;
    }
    // Rethrown on every later call too, so the end never reads as a normal one.
    if (error_) std::rethrow_exception(error_);
    return std::nullopt;
}

}  // namespace sonavex
