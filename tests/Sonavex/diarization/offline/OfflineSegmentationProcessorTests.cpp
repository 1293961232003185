// The offline segmentation stage: its window schedule and batches, the
// window contents through the shift path, the powerset weights and
// statistics, the output lookup and its refusals, the chunk handler,
// cancellation and failing sources. The scripted fixture model answers one
// class per frame; the "echo" model hands each window's samples back as its
// class-0 scores, so a window's contents can be read from its log-probabilities.
#include <gtest/gtest.h>

#include <random>
#include <stop_token>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/OfflineSegmentationProcessor.h"
#include "Sonavex/shared/ArrayAudioSampleSource.h"
#include "platform/foundation/CancellationError.h"
#include "tests/Sonavex/diarization/offline/OfflineFixtures.h"
#include "tests/Sonavex/diarization/offline/OfflineStageFixtures.h"
#include "tests/Sonavex/shared/LogCapture.h"

using namespace sonavex;
using namespace offlinetest;

namespace {

struct Handed {
    std::vector<SegmentationChunk> chunks;
    OfflineSegmentationProcessor::ChunkHandler handler(std::int64_t stopAt = -1) {
        return [this, stopAt](SegmentationChunk chunk) {
            const bool last = chunk.chunkIndex == stopAt;
            chunks.push_back(std::move(chunk));
            return last ? SegmentationChunkContinuation::stop : SegmentationChunkContinuation::proceed;
        };
    }
    std::vector<std::int64_t> indices() const {
        std::vector<std::int64_t> result;
        for (const auto& chunk : chunks) result.push_back(chunk.chunkIndex);
        return result;
    }
};

std::vector<float> randomSamples(std::size_t count) {
    std::mt19937 generator(48);
    std::uniform_real_distribution<float> level(-1.0f, 1.0f);
    std::vector<float> samples(count);
    for (float& sample : samples) sample = level(generator);
    return samples;
}

std::vector<std::int64_t> iota(std::int64_t count) {
    std::vector<std::int64_t> values(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = i;
    return values;
}

void expectWeights(const std::vector<float>& weights, const std::vector<float>& expected) {
    ASSERT_EQ(weights.size(), expected.size());
    for (std::size_t s = 0; s < expected.size(); ++s) EXPECT_NEAR(weights[s], expected[s], 1e-5) << "speaker " << s;
}

}  // namespace

TEST(OfflineSegmentationProcessor, EmptyRecordingHasNoSpeechAndSaysNothing) {
    LogCapture log("OfflineSegmentation");
    Handed handed;
    const ArrayAudioSampleSource empty({});
    try {
        (void)OfflineSegmentationProcessor().process(empty, offlineModel("Segmentation"), {}, handed.handler());
        FAIL() << "expected noSpeechDetected";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::noSpeechDetected);
    }
    EXPECT_TRUE(handed.chunks.empty());
    EXPECT_TRUE(log.lines().empty());
}

TEST(OfflineSegmentationProcessor, WindowsStartEveryStepUntilTheRecordingEnds) {
    struct Case {
        std::size_t samples;
        std::vector<double> offsets;
    };
    const platform::MLModel model = offlineModel("Segmentation");
    for (const Case& c : {Case{1, {0.0}}, Case{160000, {0.0, 2.0, 4.0, 6.0, 8.0}}}) {
        SCOPED_TRACE(c.samples);
        Handed handed;
        const ArrayAudioSampleSource source(std::vector<float>(c.samples, 0.1f));
        const SegmentationOutput output = OfflineSegmentationProcessor().process(source, model, {}, handed.handler());
        EXPECT_EQ(output.chunkOffsets, c.offsets);
        EXPECT_EQ(output.numChunks, static_cast<std::int64_t>(c.offsets.size()));
        EXPECT_EQ(output.numFrames, 589);
        EXPECT_EQ(output.numSpeakers, 3);
        EXPECT_DOUBLE_EQ(output.frameDuration, 10.0 / 589);
        ASSERT_EQ(handed.chunks.size(), c.offsets.size());
        for (std::size_t k = 0; k < c.offsets.size(); ++k) {
            EXPECT_EQ(handed.chunks[k].chunkIndex, static_cast<std::int64_t>(k));
            EXPECT_EQ(handed.chunks[k].chunkOffsetSeconds, c.offsets[k]);
            EXPECT_EQ(handed.chunks[k].speakerWeights, output.speakerWeights[k]);
            EXPECT_EQ(handed.chunks[k].logProbs, output.logProbs[k]);
        }
        // The fixture hears speaker A (level 0.1) where samples are and
        // silence where the window ran past the recording's end.
        EXPECT_GT(output.speakerWeights[0][0][0], 0.8f);
        EXPECT_LT(output.speakerWeights.back().back()[0], 0.1f);
    }
}

TEST(OfflineSegmentationProcessor, ThirtyThreeWindowsTakeTwoPooledBatches) {
    const OfflineSegmentationProcessor processor;
    Handed handed;
    const ArrayAudioSampleSource source(std::vector<float>(32 * 32000 + 1, 0.0f));
    const SegmentationOutput output = processor.process(source, offlineModel("Segmentation"), {}, handed.handler());
    EXPECT_EQ(output.numChunks, 33);
    EXPECT_EQ(handed.indices(), iota(33));
    // The warm-up window, the batch of 32 and the batch of 1.
    EXPECT_EQ(processor.memoryOptimizer().pooledBufferCount(), 3u);
}

TEST(OfflineSegmentationProcessor, EveryWindowHoldsItsOwnSamplesWhateverTheStep) {
    // 150 samples in 20-sample windows: 38 windows (two batches) at step 4,
    // 8 disjoint windows at step 20. Rows of 20 samples are padded to 32 in
    // the batch input.
    const std::vector<float> samples = randomSamples(150);
    const platform::MLModel echo = segmentationVariant("echo");
    for (const double ratio : {0.2, 1.0}) {
        SCOPED_TRACE(ratio);
        RecordingSource source(samples);
        const OfflineDiarizerConfig config = smallWindows(ratio);
        const std::int64_t step = config.samplesPerStep();
        const SegmentationOutput output = OfflineSegmentationProcessor().process(source, echo, config);
        const std::int64_t windows = (150 + step - 1) / step;
        ASSERT_EQ(output.numChunks, windows);
        for (std::int64_t k = 0; k < windows; ++k) {
            for (std::int64_t t = 0; t < 20; ++t) {
                const std::int64_t position = k * step + t;
                const float expected = position < 150 ? samples[static_cast<std::size_t>(position)] : 0.0f;
                const auto& row = output.logProbs[static_cast<std::size_t>(k)][static_cast<std::size_t>(t)];
                ASSERT_NEAR(row[0] - row[1], expected, 1e-5) << "window " << k << " sample " << t;
            }
        }
        // The first window is read whole; later ones only by the step they move on.
        const auto reads = source.reads();
        // At step 4 the window moves on while its end is inside the recording: 1 + 33 reads.
        ASSERT_EQ(reads.size(), static_cast<std::size_t>(ratio < 1 ? 34 : windows));
        EXPECT_EQ(reads.front(), std::make_pair(std::int64_t{0}, std::int64_t{20}));
        for (std::size_t i = 1; i < reads.size(); ++i) {
            const std::int64_t expectedOffset =
                ratio < 1 ? 20 + static_cast<std::int64_t>(i - 1) * step : static_cast<std::int64_t>(i) * step;
            EXPECT_EQ(reads[i].first, expectedOffset);
            EXPECT_EQ(reads[i].second, std::min<std::int64_t>(step, 150 - expectedOffset));
        }
    }
}

TEST(OfflineSegmentationProcessor, PowersetScoresBecomeSpeakerWeightsAndStatistics) {
    struct Case {
        const char* variant;
        std::vector<float> weights;  // of frame 0
        std::size_t classes;
        std::vector<std::string> lines;
        std::size_t classErrorLines;
    };
    // 33 one-second windows at step 0.2 s of a 6.5-second recording give two batches.
    const std::vector<Case> cases = {
        {"example",
         {0.65f, 0.5f, 0.3f},
         8,
         {"Segmentation histogram: speechFrames=33 totalFrames=33 speechRatio=1.000 avgNonSpeechProb=0.100",
          "Segmentation mask speech frames = 33 / 33 (ratio=1.000, speechSeconds\u224833.0s)",
          "Winning speaker probability stats: count=33, avg=0.300, min=0.300, max=0.300",
          "Winning probability distribution \u22650.500:0, \u22650.700:0, \u22650.800:0, \u22650.900:0, "
          "\u22650.950:0, \u22650.980:0, \u22650.990:0, \u22650.995:0, \u22650.999:0",
          "Empty-class probability on speech frames: avg=0.100"},
         0},
        {"seven", {0.6f, 0.6f, 0.3f}, 7, {"Chunk 0 speaker frame counts: [1, 1, 0]"}, 0},
        // Frame 0's best class is the ninth: counted nowhere in the
        // histogram, yet a speech frame won by class 7.
        {"nine",
         {0.35f, 0.35f, 0.35f},
         9,
         {"Segmentation histogram: speechFrames=33 totalFrames=33 speechRatio=1.000 avgNonSpeechProb=0.187"},
         2},
        // Classes 0 and 1 tie: the lower one, silence, wins.
        {"tie",
         {0.5f, 0.013209f, 0.013209f},
         8,
         {"Segmentation histogram: speechFrames=0 totalFrames=33 speechRatio=0.000 avgNonSpeechProb=0.490"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        LogCapture log("OfflineSegmentation");
        const ArrayAudioSampleSource source(std::vector<float>(129, 0.5f));
        const SegmentationOutput output =
            OfflineSegmentationProcessor().process(source, segmentationVariant(c.variant), smallWindows());
        ASSERT_EQ(output.numChunks, 33);
        expectWeights(output.speakerWeights[0][0], c.weights);
        EXPECT_EQ(output.logProbs[0][0].size(), c.classes);
        for (const std::string& line : c.lines) EXPECT_TRUE(log.contains(AppLogger::Level::debug, line)) << line;
        if (std::string(c.variant) == "nine") {
            EXPECT_EQ(log.countStartingWith("Winning speaker probability stats: count=66, avg=0.192, "), 1u);
        }
        EXPECT_EQ(log.countStartingWith("Segmentation model returned 9 classes but only 8 powerset entries available"),
                  c.classErrorLines);
    }
}

TEST(OfflineSegmentationProcessor, FindsItsOutputByNameOrByKindAndRefusesOtherShapes) {
    const ArrayAudioSampleSource source({0.5f});
    for (const char* variant : {"log-prob", "named", "two-dim"}) {
        SCOPED_TRACE(variant);
        const SegmentationOutput output =
            OfflineSegmentationProcessor().process(source, segmentationVariant(variant), smallWindows());
        ASSERT_EQ(output.numChunks, 1);
        expectWeights(output.speakerWeights[0][0], {0.65f, 0.5f, 0.3f});
    }
    try {
        (void)OfflineSegmentationProcessor().process(source, segmentationVariant("four-dim"), smallWindows());
        FAIL() << "expected processingFailed";
    } catch (const OfflineDiarizationError& error) {
        EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
        EXPECT_EQ(error.detail(), "Unexpected segmentation output shape [1, 2, 3, 4]");
    }
}

TEST(OfflineSegmentationProcessor, StoppedHandlerMissesLaterChunksWhileAllWindowsAreKept) {
    Handed handed;
    const ArrayAudioSampleSource source(randomSamples(150));
    const SegmentationOutput output =
        OfflineSegmentationProcessor().process(source, segmentationVariant("echo"), smallWindows(), handed.handler(5));
    EXPECT_EQ(handed.indices(), iota(6));
    EXPECT_EQ(output.numChunks, 38);
}

TEST(OfflineSegmentationProcessor, FailingWarmupIsOneDebugLineAndTheRunGoesOn) {
    LogCapture log("OfflineSegmentation");
    const ArrayAudioSampleSource source({0.5f});
    const SegmentationOutput output =
        OfflineSegmentationProcessor().process(source, segmentationVariant("zero-fails"), smallWindows());
    EXPECT_EQ(output.numChunks, 1);
    EXPECT_EQ(log.countStartingWith("Segmentation warmup skipped due to error: "), 1u);
}

TEST(OfflineSegmentationProcessor, TimingLineAlsoGoesToStandardError) {
    LogCapture log("OfflineSegmentation");
    const ArrayAudioSampleSource source({0.5f});
    testing::internal::CaptureStderr();
    (void)OfflineSegmentationProcessor().process(source, segmentationVariant("example"), smallWindows());
    const std::string written = testing::internal::GetCapturedStderr();
    const auto messages = log.messages();
    const auto timing = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
        return m.starts_with("Segmentation timings: windows=1 ");
    });
    ASSERT_NE(timing, messages.end());
    EXPECT_NE(written.find("[Profiling] " + *timing + "\n"), std::string::npos);
}

TEST(OfflineSegmentationProcessor, CancellationAndSourceFailuresEndTheRun) {
    const ArrayAudioSampleSource source(randomSamples(150));
    const platform::MLModel echo = segmentationVariant("echo");
    {
        std::stop_source stop;
        stop.request_stop();
        Handed handed;
        EXPECT_THROW((void)OfflineSegmentationProcessor().process(source, echo, smallWindows(), handed.handler(),
                                                                  stop.get_token()),
                     platform::CancellationError);
        EXPECT_TRUE(handed.chunks.empty());
    }
    {
        // Requested while the first batch is handed over: that batch is
        // finished and the run ends before the next.
        std::stop_source stop;
        std::int64_t handedCount = 0;
        const auto handler = [&](SegmentationChunk) {
            ++handedCount;
            stop.request_stop();
            return SegmentationChunkContinuation::proceed;
        };
        EXPECT_THROW(
            (void)OfflineSegmentationProcessor().process(source, echo, smallWindows(), handler, stop.get_token()),
            platform::CancellationError);
        EXPECT_EQ(handedCount, 32);
    }
    {
        RecordingSource failing(randomSamples(150));
        failing.failsReads = true;
        EXPECT_THROW((void)OfflineSegmentationProcessor().process(failing, echo, smallWindows()), SourceReadFailure);
    }
}
