// The unbounded queue that joins the offline diarizer's two model stages:
// segmentation yields one chunk per window from its thread, embedding
// extraction takes them in order on another. The producer never waits. Only
// the producer ends the stream, normally or with its error; the consumer
// first receives every chunk queued before the end and then the end itself
// (the error rethrown). A consumer that gives up terminates the stream, so
// that later yields report it and the producer can stop handing over.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>

#include "Sonavex/diarization/offline/SegmentationChunk.h"

namespace sonavex {

class SegmentationChunkStream {
public:
    enum class YieldResult { enqueued, terminated };

    SegmentationChunkStream() = default;
    SegmentationChunkStream(const SegmentationChunkStream&) = delete;
    SegmentationChunkStream& operator=(const SegmentationChunkStream&) = delete;

    // Queues the chunk unless the stream has ended or been terminated.
    YieldResult yield(SegmentationChunk chunk);
    // Ends the stream after the chunks already queued. Only the first end counts.
    void finish();
    void finish(std::exception_ptr error);
    // The consumer is gone: queued chunks are dropped and later yields refused.
    void terminate();

    // The next chunk, waiting for one; nothing once the stream has ended
    // normally or been terminated. Rethrows the producer's error after the
    // queued chunks, and throws platform::CancellationError when `stop` is
    // requested while waiting.
    [[nodiscard]] std::optional<SegmentationChunk> next(std::stop_token stop = {});

private:
    std::mutex mutex_;
    std::condition_variable_any available_;
    std::deque<SegmentationChunk> queued_;
    bool finished_ = false;
    bool terminated_ = false;
    std::exception_ptr error_;
};

}  // namespace sonavex
