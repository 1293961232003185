// The offline embedding stage on the scripted fixture models: masks chosen
// clean or full, fallbacks for offsets and frame durations, skipped windows,
// resampling, PLDA batches, the summary and timing lines, failures of the
// stream and the source, and the two stages overlapping through the stream.
// The fixture's embedding holds the weighted mean of the frames' classes in
// values 0..6 and the weights' sum in value 7; rho[k] = 2 e[k] + e[k + 128].
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <thread>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/OfflineEmbeddingExtractor.h"
#include "Sonavex/diarization/offline/OfflineSegmentationProcessor.h"
#include "Sonavex/diarization/offline/WeightInterpolation.h"
#include "platform/foundation/CancellationError.h"
#include "tests/Sonavex/diarization/offline/OfflineFixtures.h"
#include "tests/Sonavex/diarization/offline/OfflineStageFixtures.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/TestThread.h"
#include "tests/support/WaitUntil.h"

using namespace sonavex;
using namespace offlinetest;

namespace {

using Weights = std::vector<std::vector<float>>;  // frame, local speaker
constexpr double fixtureFrame = 10.0 / 589;

OfflineEmbeddingExtractor makeExtractor(OfflineDiarizerConfig config = {}, const std::string& pldaVariant = "") {
    return OfflineEmbeddingExtractor(offlineModel("FBank"), offlineModel("Embedding"),
                                     PLDATransform(offlineModel("PldaRho", pldaVariant), {}), std::move(config));
}

// `frames` × `speakers` zeros with `value` on frames [first, last] of `speaker`.
Weights activity(std::size_t frames, std::size_t speakers = 3) {
    return Weights(frames, std::vector<float>(speakers));
}
void speak(Weights& weights, std::size_t speaker, std::size_t first, std::size_t last, float value) {
    for (std::size_t t = first; t <= last; ++t) weights[t][speaker] = value;
}

SegmentationOutput segmentation(std::vector<Weights> windows, std::vector<double> offsets,
                                double frameDuration = fixtureFrame) {
    SegmentationOutput output;
    output.numChunks = static_cast<std::int64_t>(windows.size());
    output.speakerWeights = std::move(windows);
    output.chunkOffsets = std::move(offsets);
    output.frameDuration = frameDuration;
    return output;
}

float sum(const std::vector<float>& values) {
    float total = 0;
    for (const float value : values) total += value;
    return total;
}

}  // namespace

TEST(WeightInterpolation, ResamplesLinearlyBetweenNeighbours) {
    using WeightInterpolation::InterpolationCoefficients;
    const std::vector<float> up = InterpolationCoefficients(2, 4).interpolate(std::vector<float>{1.0f, 5.0f});
    EXPECT_EQ(up, (std::vector<float>{1.0f, 2.0f, 4.0f, 5.0f}));
    const std::vector<float> down =
        InterpolationCoefficients(4, 2).interpolate(std::vector<float>{1.0f, 3.0f, 10.0f, 20.0f});
    EXPECT_EQ(down, (std::vector<float>{2.0f, 15.0f}));
    const InterpolationCoefficients same(3, 3);
    EXPECT_EQ(same.interpolate(std::vector<float>{1.0f, 2.0f, 3.0f}), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(same.highestIndex, 2);
    // Nothing to read from, and a table built for longer input, give nothing.
    EXPECT_TRUE(same.interpolate({}).empty());
    EXPECT_TRUE(same.interpolate(std::vector<float>{1.0f, 2.0f}).empty());
    EXPECT_EQ(InterpolationCoefficients(0, 4).outputCount, 0);
}

TEST(OfflineEmbeddingExtraction, EmptySegmentationGivesNoEmbeddingsAndNoTimingLine) {
    LogCapture log("OfflineEmbedding");
    const std::vector<TimedEmbedding> embeddings =
        makeExtractor().extractEmbeddings(std::vector<float>(160000, 0.1f), SegmentationOutput{});
    EXPECT_TRUE(embeddings.empty());
    EXPECT_TRUE(log.contains(AppLogger::Level::debug, "Embedding extractor produced no valid speaker masks"));
    EXPECT_EQ(log.countStartingWith("Embedding timings:"), 0u);
}

TEST(OfflineEmbeddingExtraction, CleanMasksFallBackToFullWhenOverlapLeavesTooLittle) {
    // Speaker 0 talks on frames 100..199, speaker 2 only while speaker 0
    // does (150..159), speaker 1 never. A mask needs ceil(1 s / frame) = 59
    // frames of weight once overlap is removed.
    Weights weights = activity(589);
    speak(weights, 0, 100, 199, 1.0f);
    speak(weights, 2, 150, 159, 0.5f);
    LogCapture log("OfflineEmbedding");
    testsupport::CapturedOutput captured(testsupport::CapturedOutput::Stream::standardError);
    const std::vector<TimedEmbedding> embeddings =
        makeExtractor().extractEmbeddings(std::vector<float>(200000, 0.1f), segmentation({weights}, {2.0}));
    const std::string written = captured.release();

    ASSERT_EQ(embeddings.size(), 2u);
    const TimedEmbedding& first = embeddings[0];
    EXPECT_EQ(first.speakerIndex, 0);
    EXPECT_EQ(first.startFrame, 100);
    EXPECT_EQ(first.endFrame, 199);
    EXPECT_FLOAT_EQ(sum(first.frameWeights), 90.0f);  // overlapped frames removed
    EXPECT_EQ(first.frameWeights[155], 0.0f);
    EXPECT_DOUBLE_EQ(first.startTime, 2.0 + fixtureFrame * 100);
    EXPECT_DOUBLE_EQ(first.endTime, 2.0 + fixtureFrame * 200);
    // The unresampled mask reached the model: its sum is the embedding's value 7.
    EXPECT_FLOAT_EQ(first.embedding256[7], 90.0f);
    EXPECT_FLOAT_EQ(first.embedding256[1], 1.0f);  // the audio is speaker A (level 0.1) throughout
    ASSERT_EQ(first.rho128.size(), 128u);
    EXPECT_DOUBLE_EQ(first.rho128[7], 180.0);

    const TimedEmbedding& fallback = embeddings[1];
    EXPECT_EQ(fallback.speakerIndex, 2);
    EXPECT_EQ(fallback.startFrame, 150);
    EXPECT_EQ(fallback.endFrame, 159);
    EXPECT_FLOAT_EQ(fallback.embedding256[7], 5.0f);

    EXPECT_TRUE(log.contains(AppLogger::Level::debug,
                             "Embedding masks generated: 2 (meanActiveFrames=47.50, fallbackMasks=1, emptyMasks=1)"));
    const auto messages = log.messages();
    const auto timing = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("Embedding timings: fbankTotal=");
    });
    ASSERT_NE(timing, messages.end());
    EXPECT_TRUE(timing->ends_with("batches(fbank=1, plda=1)")) << *timing;
    EXPECT_NE(written.find("[Profiling] " + *timing + "\n"), std::string::npos);
}

TEST(OfflineEmbeddingExtraction, PlacesWindowsByFallbacksAndSkipsThoseOutsideTheRecording) {
    // Ten frames of speaker 0, resampled to the model's 589.
    Weights ten = activity(10, 1);
    speak(ten, 0, 0, 9, 1.0f);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Window 2 has no offset (placed at 2 × 10 s) and no frame duration
    // (10 s / 10 frames); window 3 starts past the end; window 4's start is
    // beyond any sample index.
    const SegmentationOutput output = segmentation({{}, ten, ten, ten, ten}, {0.0, nan, nan, 40.0, 1e300}, 0.0);
    LogCapture log("OfflineEmbedding");
    const std::vector<TimedEmbedding> embeddings =
        makeExtractor().extractEmbeddings(std::vector<float>(330000, 0.1f), output);
    ASSERT_EQ(embeddings.size(), 2u);
    EXPECT_EQ(embeddings[0].chunkIndex, 1);
    EXPECT_DOUBLE_EQ(embeddings[0].startTime, 10.0);
    EXPECT_DOUBLE_EQ(embeddings[0].endTime, 20.0);
    EXPECT_EQ(embeddings[1].chunkIndex, 2);
    EXPECT_DOUBLE_EQ(embeddings[1].startTime, 20.0);
    EXPECT_DOUBLE_EQ(embeddings[1].endTime, 30.0);
    EXPECT_EQ(embeddings[1].frameWeights, std::vector<float>(10, 1.0f));
    EXPECT_NEAR(embeddings[1].embedding256[7], 589.0f, 1e-3);
    // Window 2 is the last 10000 samples of the recording, then silence.
    EXPECT_GT(embeddings[1].embedding256[0], 0.9f);
    EXPECT_EQ(log.countStartingWith("Skipping chunk 4: "), 1u);

    // A window longer than any sample count places nothing.
    OfflineDiarizerConfig endless;
    endless.segmentation.windowDurationSeconds = 1e300;
    log.clear();
    EXPECT_TRUE(makeExtractor(endless).extractEmbeddings(std::vector<float>(330000, 0.1f), output).empty());
    EXPECT_EQ(log.countStartingWith("Skipping chunk "), 4u);
}

TEST(OfflineEmbeddingExtraction, MasksOfSilenceAreEmptyAndFaintOnesSpanFrameZero) {
    Weights faint = activity(589, 2);
    speak(faint, 0, 0, 588, 0.0005f);  // speaker 1 stays all zero
    OfflineDiarizerConfig config;
    config.embedding.minSegmentDurationSeconds = 0;  // a mask still needs weight 1
    LogCapture log("OfflineEmbedding");
    const std::vector<TimedEmbedding> embeddings =
        makeExtractor(config).extractEmbeddings(std::vector<float>(160000), segmentation({faint}, {3.0}));
    ASSERT_EQ(embeddings.size(), 1u);
    EXPECT_EQ(embeddings[0].startFrame, 0);
    EXPECT_EQ(embeddings[0].endFrame, 0);
    EXPECT_DOUBLE_EQ(embeddings[0].endTime, 3.0 + fixtureFrame);
    EXPECT_EQ(
        log.countStartingWith("Embedding masks generated: 1 (meanActiveFrames=0.29, fallbackMasks=1, emptyMasks=1)"),
        1u);
}

TEST(OfflineEmbeddingExtraction, ProjectsInBatchesOfTheModelLimit) {
    // 11 windows of three speakers each: 33 masks, two PLDA batches. The
    // variant's rho[0] is the size of the batch it came in.
    std::vector<Weights> windows;
    for (int w = 0; w < 11; ++w) {
        Weights weights = activity(589);
        for (std::size_t s = 0; s < 3; ++s) speak(weights, s, 100 * s, 100 * s + 80, 1.0f);
        windows.push_back(weights);
    }
    LogCapture log("OfflineEmbedding");
    const std::vector<TimedEmbedding> embeddings =
        makeExtractor({}, "plda-batch")
            .extractEmbeddings(std::vector<float>(160000, 0.1f), segmentation(windows, std::vector<double>(11, 0.0)));
    ASSERT_EQ(embeddings.size(), 33u);
    for (std::size_t i = 0; i < 33; ++i) {
        EXPECT_EQ(embeddings[i].chunkIndex, static_cast<std::int64_t>(i / 3));
        EXPECT_EQ(embeddings[i].speakerIndex, static_cast<std::int64_t>(i % 3));
        EXPECT_EQ(embeddings[i].rho128[0], i < 32 ? 32.0 : 1.0);
    }
    EXPECT_EQ(log.countStartingWith("Embedding timings: "), 1u);
    for (const std::string& message : log.messages()) {
        if (message.starts_with("Embedding timings: ")) {
            EXPECT_TRUE(message.ends_with("batches(fbank=1, plda=2)")) << message;
        }
    }
}

TEST(OfflineEmbeddingExtraction, PldaBatchMustReturnOneVectorPerEmbedding) {
    const std::vector<OfflineEmbeddingPending> pending(32);
    try {
        (void)OfflineEmbeddingExtractor::completedEmbeddings(pending, std::vector<std::vector<double>>(31));
        FAIL() << "expected processingFailed";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
        EXPECT_EQ(error.detail(), "PldaRho batch size mismatch (expected 32, got 31)");
    }
}

TEST(OfflineEmbeddingExtraction, StreamFailuresSourceFailuresAndCancellationEndExtraction) {
    Weights weights = activity(589);
    speak(weights, 0, 0, 300, 1.0f);
    {
        LogCapture log("OfflineEmbedding");
        SegmentationChunkStream stream;
        (void)stream.yield({0, 0.0, fixtureFrame, {}, weights});
        stream.finish(std::make_exception_ptr(SourceReadFailure()));
        const std::vector<float> audio(160000, 0.1f);
        const RecordingSource source(audio);
        EXPECT_THROW((void)makeExtractor().extractEmbeddings(source, stream), SourceReadFailure);
        EXPECT_EQ(log.countStartingWith("Embedding masks generated"), 0u);
        EXPECT_EQ(log.countStartingWith("Embedding timings"), 0u);
        // The consumer is gone, so a producer still running is told to stop.
        EXPECT_EQ(stream.yield({}), SegmentationChunkStream::YieldResult::terminated);
    }
    {
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW((void)makeExtractor().extractEmbeddings(std::vector<float>(160000, 0.1f),
                                                             segmentation({weights}, {0.0}), stop.get_token()),
                     platform::CancellationError);
    }
    RecordingSource failing(std::vector<float>(160000, 0.1f));
    failing.failsReads = true;
    EXPECT_THROW((void)makeExtractor().extractEmbeddings(failing, segmentation({weights}, {0.0})), SourceReadFailure);
}

TEST(OfflineEmbeddingExtraction, FirstEmbeddingExistsBeforeSegmentationEnds) {
    // Ten windows of speaker A. With batches of one, the extractor reads
    // window k's audio only after window k - 1's embedding is projected, so
    // segmentation holding its last chunk until the extractor reads window 1
    // shows the two stages overlapping.
    OfflineDiarizerConfig config;
    config.embedding.batchSize = 1;
    const std::vector<float> audio(320000, 0.1f);
    const RecordingSource segmentationSource(audio);
    RecordingSource extractionSource(audio);
    std::mutex mutex;
    std::condition_variable changed;
    bool secondWindowRead = false;
    extractionSource.onRead = [&](std::int64_t offset) {
        if (offset == 32000) {
            std::scoped_lock lock(mutex);
            secondWindowRead = true;
            changed.notify_all();
        }
    };

    SegmentationChunkStream stream;
    bool overlapped = false;
    testsupport::TestThread producer([&] {
        try {
            const auto handler = [&](SegmentationChunk chunk) {
                const bool last = chunk.chunkIndex == 9;
                const auto answer = stream.yield(std::move(chunk)) == SegmentationChunkStream::YieldResult::enqueued
                                        ? SegmentationChunkContinuation::proceed
                                        : SegmentationChunkContinuation::stop;
                if (last) {
                    std::unique_lock lock(mutex);
                    overlapped = changed.wait_for(lock, testsupport::hangBound(), [&] { return secondWindowRead; });
                }
                return answer;
            };
            (void)OfflineSegmentationProcessor().process(segmentationSource, offlineModel("Segmentation"), config,
                                                         handler);
            stream.finish();
        } catch (...) {
            stream.finish(std::current_exception());
        }
    });
    std::vector<TimedEmbedding> embeddings;
    testsupport::TestThread consumer([&] {
        try {
            embeddings = makeExtractor(config).extractEmbeddings(extractionSource, stream);
        } catch (...) {
            stream.terminate();  // so that the producer is not left waiting
            throw;
        }
    });
    producer.join();
    consumer.join();
    EXPECT_TRUE(overlapped);
    // Every frame has some weight for every speaker, so each window gives three.
    ASSERT_EQ(embeddings.size(), 30u);
    EXPECT_EQ(embeddings.front().chunkIndex, 0);
    EXPECT_EQ(embeddings.back().chunkIndex, 9);
}
