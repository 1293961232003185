// Chunking of pushed audio by the stream, and the ring buffer.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "Sonavex/shared/AudioBuffer.h"
#include "Sonavex/shared/AudioStream.h"
#include "tests/support/WaitUntil.h"

using namespace sonavex;
using Chunking = AudioStreamChunkingStrategy;
using Startup = AudioStreamStartupStrategy;

namespace {

std::vector<float> filled(std::size_t count, float value) {
    return std::vector<float>(count, value);
}

// Records every chunk a stream delivers.
struct Received {
    std::vector<std::vector<float>> chunks;
    std::vector<double> startTimes;
    AudioStream::Callback callback() {
        return [this](const std::vector<float>& chunk, double start) {
            chunks.push_back(chunk);
            startTimes.push_back(start);
        };
    }
};

}  // namespace

TEST(AudioStream, SizesAndInvalidConfigurations) {
    const AudioStream stream(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    EXPECT_EQ(stream.chunkSize(), 16000);
    EXPECT_EQ(stream.skipSize(), 8000);
    EXPECT_EQ(stream.overlapSize(), 8000);
    EXPECT_DOUBLE_EQ(stream.chunkOverlap(), 0.5);
    // The default capacity (1.5 s) holds one chunk and one skip: 24000 samples
    // fill it without dropping anything.
    AudioStream full(1.0, 0.5, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    std::vector<float> ramp(24000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    full.write(ramp);
    EXPECT_EQ(full.readChunkIfAvailable()->chunk.front(), 0.0f);
    EXPECT_EQ(full.readChunkIfAvailable()->chunk.front(), 8000.0f);

    struct Case {
        double duration;
        std::optional<double> skip, capacity;
        AudioStreamError::Kind expected;
    };
    const Case cases[] = {
        {1.0, 1.5, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {1.0, 0.00001, std::nullopt, AudioStreamError::Kind::invalidChunkSkip},
        {0.00001, std::nullopt, std::nullopt, AudioStreamError::Kind::invalidChunkDuration},
        {1.0, 0.5, 0.5, AudioStreamError::Kind::bufferTooSmall},
    };
    for (const Case& c : cases) {
        try {
            AudioStream bad(c.duration, c.skip, 0.0, Chunking::useFixedSkip, Startup::startSilent, 16000, c.capacity);
            ADD_FAILURE() << "constructed with duration " << c.duration;
        } catch (const AudioStreamError& error) {
            EXPECT_EQ(error.kind(), c.expected) << c.duration;
        }
    }
}

TEST(AudioStream, StartSilentPutsTheOverlapOfSilenceBeforeTheStreamStart) {
    AudioStream stream(1.0, 0.5, 10.0, Chunking::useFixedSkip, Startup::startSilent, 16000);
    Received received;
    stream.bind(received.callback());
    stream.write(filled(8000, 1.0f));
    ASSERT_EQ(received.chunks.size(), 1u);
    EXPECT_DOUBLE_EQ(received.startTimes[0], 9.5);
    std::vector<float> expected = filled(8000, 0.0f);
    expected.resize(16000, 1.0f);
    EXPECT_EQ(received.chunks[0], expected);

    stream.write(filled(8000, 2.0f));
    ASSERT_EQ(received.chunks.size(), 2u);
    EXPECT_DOUBLE_EQ(received.startTimes[1], 10.0);
    EXPECT_EQ(received.chunks[1].front(), 1.0f);
    EXPECT_EQ(received.chunks[1].back(), 2.0f);
}

TEST(AudioStream, RampUpGrowsChunksBySkipUntilFull) {
    AudioStream stream(1.0, 0.5, 3.0, Chunking::useFixedSkip, Startup::rampUpChunkSize, 16000);
    Received received;
    stream.bind(received.callback());
    for (int i = 0; i < 4; ++i) stream.write(filled(8000, static_cast<float>(i)));
    ASSERT_EQ(received.chunks.size(), 4u);
    EXPECT_EQ(received.chunks[0].size(), 8000u);
    EXPECT_EQ(received.chunks[1].size(), 16000u);
    EXPECT_EQ(received.chunks[2].size(), 16000u);
    EXPECT_EQ(received.startTimes, (std::vector<double>{3.0, 3.0, 3.5, 4.0}));
}

TEST(AudioStream, WaitForFullChunkDeliversNothingEarly) {
    AudioStream stream(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    stream.write(filled(15999, 1.0f));
    EXPECT_FALSE(stream.hasNewChunk());
    EXPECT_FALSE(stream.readChunkIfAvailable());
    stream.write(filled(1, 1.0f));
    const auto body = [](std::vector<float> chunk, double start) { return std::make_pair(chunk.size(), start); };
    EXPECT_EQ(stream.withChunkIfAvailable(body), std::make_optional(std::make_pair(std::size_t{16000}, 0.0)));
    EXPECT_FALSE(stream.withChunkIfAvailable(body));
}

TEST(AudioStream, MostRecentKeepsOnlyTheNewestAudio) {
    AudioStream stream(1.0, 0.5, 0.0, Chunking::useMostRecent, Startup::waitForFullChunk, 16000);
    std::vector<float> ramp(40000);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i);
    stream.write(ramp);
    const auto first = stream.readChunkIfAvailable();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->chunk.front(), 24000.0f);
    EXPECT_EQ(first->chunk.back(), 39999.0f);
    EXPECT_DOUBLE_EQ(first->chunkStartTime, 1.5);
    EXPECT_FALSE(stream.hasNewChunk());

    stream.write(std::vector<float>(8000, -1.0f));
    const auto second = stream.readChunkIfAvailable();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->chunk.front(), 32000.0f);
    EXPECT_EQ(second->chunk.back(), -1.0f);
    EXPECT_DOUBLE_EQ(second->chunkStartTime, 2.0);
}

TEST(AudioStream, TimestampsInsertSilenceOrOverwriteTheNewestSamples) {
    AudioStream gap(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    gap.write(filled(4000, 1.0f));
    gap.write(filled(4000, 2.0f), (4000 + 8000 + 4000) / 16000.0);  // 0.5 s later than they would end
    std::vector<float> expected = filled(4000, 1.0f);
    expected.resize(12000, 0.0f);
    expected.resize(16000, 2.0f);
    const auto chunk = gap.readChunkIfAvailable();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->chunk, expected);

    AudioStream overlap(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    overlap.write(filled(10000, 1.0f));
    overlap.write(filled(7600, 2.0f), (10000 + 7600 - 1600) / 16000.0);  // 0.1 s early
    const auto overwritten = overlap.readChunkIfAvailable();
    ASSERT_TRUE(overwritten);
    EXPECT_EQ(std::count(overwritten->chunk.begin(), overwritten->chunk.end(), 1.0f), 8400);
    EXPECT_EQ(std::count(overwritten->chunk.begin(), overwritten->chunk.end(), 2.0f), 7600);
    EXPECT_FALSE(overlap.hasNewChunk());
}

TEST(AudioStream, CallbackErrorsStopDeliveryAndUnbindingStopsIt) {
    AudioStream stream(1.0, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    int calls = 0;
    stream.write(std::vector<float>{});
    stream.bind([&](const std::vector<float>&, double) {
        ++calls;
        throw std::runtime_error("model busy");
    });
    stream.write(std::vector<float>{});
    EXPECT_EQ(calls, 0);
    EXPECT_THROW(stream.write(filled(32000, 1.0f)), std::runtime_error);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(stream.hasNewChunk());  // the second chunk waits

    Received received;
    stream.bind(received.callback());
    stream.write(filled(1, 3.0f));
    ASSERT_EQ(received.chunks.size(), 1u);
    EXPECT_DOUBLE_EQ(received.startTimes[0], 1.0);

    // Unbinding from inside the callback leaves later chunks for reading.
    AudioStream once(0.5, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000, 2.0);
    int onceCalls = 0;
    once.bind([&](const std::vector<float>&, double) {
        ++onceCalls;
        once.unbind();
    });
    once.write(filled(32000, 1.0f));
    EXPECT_EQ(onceCalls, 1);
    EXPECT_TRUE(once.readChunkIfAvailable());
}

TEST(AudioStream, DetachedCallbacksReceiveChunksOffTheWritingThread) {
    AudioStream stream(0.5, std::nullopt, 2.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<double> startTimes;
    std::set<std::thread::id> threads;
    stream.bindDetached([&](const std::vector<float>& chunk, double start) {
        std::lock_guard lock(mutex);
        EXPECT_EQ(chunk.size(), 8000u);
        startTimes.push_back(start);
        threads.insert(std::this_thread::get_id());
        arrived.notify_all();
    });
    stream.write(filled(16000, 1.0f));
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, testsupport::hangBound(), [&] { return startTimes.size() == 2; }));
    std::sort(startTimes.begin(), startTimes.end());
    EXPECT_EQ(startTimes, (std::vector<double>{2.0, 2.5}));
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
}

TEST(AudioStream, BuffersAreConvertedToTheStreamRate) {
    AudioStream stream(0.5, std::nullopt, 0.0, Chunking::useFixedSkip, Startup::waitForFullChunk, 16000);
    std::vector<float> stereo(48000 * 2, 0.25f);
    stream.write(platform::AudioPCMBuffer::fromInterleaved({48000, 2}, stereo));
    ASSERT_TRUE(stream.readChunkIfAvailable());
    ASSERT_TRUE(stream.readChunkIfAvailable());
    EXPECT_FALSE(stream.readChunkIfAvailable());

    platform::AudioSampleBuffer noFormat;
    noFormat.numSamples = 10;
    EXPECT_THROW(stream.write(noFormat), AudioConverterError);
}

TEST(AudioBuffer, RingWrapsAroundAndRefusesOverflow) {
    AudioBuffer ring(10);
    ring.append(std::vector<float>{1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ring.getChunk(4), (std::vector<float>{1, 2, 3, 4}));
    ring.append(std::vector<float>{7, 8, 9, 10, 11, 12});  // wraps
    EXPECT_EQ(ring.availableSamples(), 8u);
    EXPECT_FLOAT_EQ(ring.utilization(), 0.8f);
    EXPECT_EQ(ring.peekAvailable(), (std::vector<float>{5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_THROW(ring.append(std::vector<float>{0, 0, 0}), AudioBufferError);
    EXPECT_EQ(ring.availableSamples(), 8u);

    EXPECT_FALSE(ring.getChunk(9));
    EXPECT_FALSE(ring.getChunkWithPartial(9, false));
    EXPECT_EQ(ring.getChunk(5), (std::vector<float>{5, 6, 7, 8, 9}));
    EXPECT_EQ(ring.getChunkWithPartial(9, true), (std::vector<float>{10, 11, 12}));
    EXPECT_FALSE(ring.getChunkWithPartial(9, true));

    const auto records = ring.processedChunks();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].startSample, 4);
    EXPECT_EQ(records[1].endSample, 9);
    EXPECT_EQ(records[2].endSample, 12);

    ring.append(std::vector<float>{1, 2});
    ring.clear();
    EXPECT_EQ(ring.availableSamples(), 0u);
    EXPECT_TRUE(ring.processedChunks().empty());
}
