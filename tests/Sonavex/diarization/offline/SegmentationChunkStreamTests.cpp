// The queue between the offline stages: chunks arrive in order before the
// end, an error ends the stream after them, a stopped consumer's wait ends
// with cancellation, and a terminated stream refuses its producer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "Sonavex/diarization/offline/SegmentationChunkStream.h"
#include "platform/foundation/CancellationError.h"

using sonavex::SegmentationChunk;
using sonavex::SegmentationChunkStream;

namespace {

SegmentationChunk chunk(std::int64_t index) {
    SegmentationChunk value;
    value.chunkIndex = index;
    return value;
}

}  // namespace

TEST(SegmentationChunkStream, DeliversQueuedChunksBeforeTheProducersEnd) {
    SegmentationChunkStream stream;
    EXPECT_EQ(stream.yield(chunk(0)), SegmentationChunkStream::YieldResult::enqueued);
    EXPECT_EQ(stream.yield(chunk(1)), SegmentationChunkStream::YieldResult::enqueued);
    stream.finish(std::make_exception_ptr(std::runtime_error("segmentation failed")));
    stream.finish();  // only the first end counts
    EXPECT_EQ(stream.yield(chunk(2)), SegmentationChunkStream::YieldResult::terminated);
    EXPECT_EQ(stream.next()->chunkIndex, 0);
    EXPECT_EQ(stream.next()->chunkIndex, 1);
    EXPECT_THROW((void)stream.next(), std::runtime_error);
    EXPECT_THROW((void)stream.next(), std::runtime_error);

    SegmentationChunkStream normal;
    (void)normal.yield(chunk(0));
    normal.finish();
    EXPECT_EQ(normal.next()->chunkIndex, 0);
    EXPECT_FALSE(normal.next().has_value());
}

TEST(SegmentationChunkStream, WaitsForTheProducerUntilStoppedOrTerminated) {
    SegmentationChunkStream stream;
    std::stop_source stop;
    std::thread consumer([&] { EXPECT_THROW((void)stream.next(stop.get_token()), platform::CancellationError); });
    stop.request_stop();
    consumer.join();

    std::optional<SegmentationChunk> received = chunk(9);
    std::thread waiting([&] { received = stream.next(); });
    stream.terminate();
    waiting.join();
    EXPECT_FALSE(received.has_value());
    EXPECT_EQ(stream.yield(chunk(0)), SegmentationChunkStream::YieldResult::terminated);
}
