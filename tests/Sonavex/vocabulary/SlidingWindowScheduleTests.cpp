#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "Sonavex/vocabulary/SlidingWindowAsrError.h"
#include "Sonavex/vocabulary/SlidingWindowAsrManager.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"
#include "tests/Sonavex/vocabulary/SlidingWindowTestSupport.h"
#include "tests/support/WaitUntil.h"

using namespace sonavex;
using swtest::positions;
using swtest::RecordedWindow;

namespace {

constexpr std::int64_t second = 16000;

struct Recogniser {
    std::shared_ptr<swtest::Recording> recording = std::make_shared<swtest::Recording>();
    SlidingWindowAsrManager manager;

    explicit Recogniser(const SlidingWindowAsrConfig& config = SlidingWindowAsrConfig::defaultConfig())
        : manager(config, swtest::recordingFactory(recording)) {
        manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::system);
    }
    std::int64_t streamed = 0;
    void stream(std::int64_t samples) {
        manager.streamAudio(positions(streamed, samples));
        streamed += samples;
    }
};

std::optional<SlidingWindowTranscriptionUpdate> nextUpdate(SlidingWindowUpdateStream& updates) {
    return updates.next(testsupport::hangBound());
}

// Replays the schedule the windows must follow and checks each recorded
// window against it: every sample lies in exactly one central chunk.
void expectEverySampleInOneCentralChunk(const std::vector<RecordedWindow>& windows,
                                        const SlidingWindowAsrConfig& config, std::int64_t total) {
    const std::int64_t C = config.chunkSamples(), L = config.leftContextSamples(), R = config.rightContextSamples();
    std::int64_t center = 0;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const RecordedWindow& window = windows[i];
        ASSERT_EQ(window.start, std::max<std::int64_t>(0, center - L)) << "window " << i;
        const bool flush = window.end() != center + C + R;
        if (flush) {
            const std::int64_t chunk = window.end() - center;
            ASSERT_GT(chunk, 0);
            ASSERT_LE(chunk, C);
            center += chunk;
        } else {
            center += C;
        }
        EXPECT_EQ(window.isLastChunk, i + 1 == windows.size()) << "window " << i;
    }
    EXPECT_EQ(center, total);
}

}  // namespace

TEST(SlidingWindowSchedule, WindowsFollowTheStreamAndTheFlush) {
    const auto streaming = SlidingWindowAsrConfig::streaming();
    struct Case {
        const char* name;
        SlidingWindowAsrConfig config;
        std::vector<std::int64_t> buffers;
        std::vector<RecordedWindow> windows;
    };
    const Case cases[] = {
        {"10 s then finish", SlidingWindowAsrConfig::defaultConfig(), {10 * second}, {{0, 160000, true}}},
        {"17 s then finish",
         SlidingWindowAsrConfig::defaultConfig(),
         {272000},
         {{0, 272000, false}, {80000, 192000, true}}},
        {"17.5 s, 31 s, 50 s",
         SlidingWindowAsrConfig::defaultConfig(),
         {280000, 216000, 304000},
         {{0, 272000, false}, {80000, 432000, false}, {320000, 432000, false}, {560000, 240000, true}}},
        {"streaming 37 s",
         streaming,
         {37 * second},
         {{0, 208000, false}, {144000, 240000, false}, {320000, 240000, false}, {496000, 96000, true}}},
    };
    for (const Case& c : cases) {
        Recogniser recogniser(c.config);
        for (std::int64_t buffer : c.buffers) recogniser.stream(buffer);
        recogniser.manager.finish();
        EXPECT_EQ(recogniser.recording->snapshot(), c.windows) << c.name;
    }
}

TEST(SlidingWindowSchedule, OtherFormatsAreConvertedBeforeTheyAreCounted) {
    Recogniser recogniser;
    // 20 s of 48 kHz stereo in 1 s buffers.
    const std::vector<float> interleaved(48000 * 2, 0.25f);
    for (int i = 0; i < 20; ++i)
        recogniser.manager.streamAudio(platform::AudioPCMBuffer::fromInterleaved({48000.0, 2}, interleaved));
    recogniser.manager.finish();
    const auto windows = recogniser.recording->snapshot();
    ASSERT_EQ(windows.size(), 2u);
    EXPECT_EQ(windows[0].length, 272000);
    EXPECT_FALSE(windows[0].isLastChunk);
    EXPECT_EQ(windows[1].length, 240000);
    EXPECT_TRUE(windows[1].isLastChunk);
}

TEST(SlidingWindowSchedule, RandomBuffersCoverEverySampleOnceWithABoundedBuffer) {
    for (const auto& config : {SlidingWindowAsrConfig::defaultConfig(), SlidingWindowAsrConfig::streaming()}) {
        Recogniser recogniser(config);
        std::mt19937 random(7);
        std::uniform_int_distribution<std::int64_t> size(1, 40000);
        std::int64_t largest = 0;
        while (recogniser.streamed < 75 * second) {
            const std::int64_t buffer = size(random);
            largest = std::max(largest, buffer);
            recogniser.stream(buffer);
        }
        recogniser.manager.finish();
        expectEverySampleInOneCentralChunk(recogniser.recording->snapshot(), config, recogniser.streamed);
        const std::int64_t window = config.leftContextSamples() + config.chunkSamples() + config.rightContextSamples();
        EXPECT_LT(static_cast<std::int64_t>(recogniser.manager.peakBufferedSamples()), window + largest);
    }
}

TEST(SlidingWindowSchedule, GlobalFrameOffsetCountsWholeFramesOfTheWindowStart) {
    const std::pair<std::int64_t, int> cases[] = {{1279, 0}, {1280, 1}, {2559, 1}, {160000, 125}, {-1279, 0}};
    for (const auto& [start, offset] : cases)
        EXPECT_EQ(SlidingWindowAsrManager::applyGlobalFrameOffset({0, 3, 10}, start),
                  (std::vector<int>{offset, 3 + offset, 10 + offset}))
            << start;
    EXPECT_TRUE(SlidingWindowAsrManager::applyGlobalFrameOffset({}, 160000).empty());
}

TEST(SlidingWindowConfirmation, ConfidentWindowsPromoteTheTextBeforeThem) {
    Recogniser recogniser;
    recogniser.recording->script = {{{1, 2}, 0.9f}, {{3}, 0.9f}, {{}, 0.9f}, {{4}, 0.9f}};
    auto updates = recogniser.manager.transcriptionUpdates();

    recogniser.stream(17 * second);
    auto first = nextUpdate(*updates);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isConfirmed);
    EXPECT_EQ(first->text, "w1w2");
    EXPECT_EQ(first->tokenIds, (std::vector<int>{1, 2}));
    EXPECT_EQ(recogniser.manager.confirmedTranscript(), "");
    EXPECT_EQ(recogniser.manager.volatileTranscript(), "w1w2");

    recogniser.stream(15 * second);
    auto secondUpdate = nextUpdate(*updates);
    ASSERT_TRUE(secondUpdate);
    EXPECT_EQ(recogniser.manager.confirmedTranscript(), "w1w2");
    EXPECT_EQ(recogniser.manager.volatileTranscript(), "w3");
    // Window 2 starts at 5 s: its frames sit 62 frames on.
    ASSERT_EQ(secondUpdate->tokenTimings.size(), 1u);
    EXPECT_DOUBLE_EQ(secondUpdate->tokenTimings[0].startTime, 62 * 0.08);

    // An empty window empties the volatile text; the next confirmation then promotes nothing.
    recogniser.stream(15 * second);
    ASSERT_TRUE(nextUpdate(*updates));
    EXPECT_EQ(recogniser.manager.volatileTranscript(), "");
    recogniser.stream(15 * second);
    ASSERT_TRUE(nextUpdate(*updates));
    EXPECT_EQ(recogniser.manager.confirmedTranscript(), "w1w2");
    EXPECT_EQ(recogniser.manager.volatileTranscript(), "w4");

    // The whole token sequence converted at once, not the joined window texts.
    EXPECT_EQ(recogniser.manager.finish(), "w1w2w3w4");
}

TEST(SlidingWindowConfirmation, AConfidenceExactlyAtTheThresholdConfirms) {
    // 0.75 is held exactly by a 32-bit float, so the comparison meets it exactly.
    Recogniser recogniser(SlidingWindowAsrConfig::custom(15.0, 0.75));
    recogniser.recording->script = {{{1}, 0.75f}, {{2}, std::nextafter(0.75f, 0.0f)}};
    auto updates = recogniser.manager.transcriptionUpdates();
    recogniser.stream(17 * second);
    const auto atThreshold = nextUpdate(*updates);
    ASSERT_TRUE(atThreshold);
    EXPECT_TRUE(atThreshold->isConfirmed);
    recogniser.stream(15 * second);
    const auto justBelow = nextUpdate(*updates);
    ASSERT_TRUE(justBelow);
    EXPECT_FALSE(justBelow->isConfirmed);
}

TEST(SlidingWindowConfirmation, TooLittleAudioKeepsAConfidentWindowVolatile) {
    swtest::LogCapture log("SlidingWindowASR");
    Recogniser recogniser(SlidingWindowAsrConfig::custom(6.0, 0.85));
    recogniser.recording->script = {{{7}, 0.9f}, {{8}, 0.5f}};
    auto updates = recogniser.manager.transcriptionUpdates();
    recogniser.stream(8 * second);
    auto update = nextUpdate(*updates);
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->isConfirmed);
    EXPECT_TRUE(log.contains("VOLATILE (0.9): insufficient context (8.0s) - updated volatile 'w7'"));
    recogniser.stream(6 * second);
    ASSERT_TRUE(nextUpdate(*updates));
    EXPECT_TRUE(log.contains("VOLATILE (0.5): low confidence - updated volatile 'w8'"));
    EXPECT_TRUE(log.contains("Initialized SlidingWindowAsrManager with config: chunk=6.0s left=10.0s right=2.0s"));
}

TEST(SlidingWindowUpdates, OnlyTheLatestReadReceivesUpdates) {
    Recogniser recogniser;
    recogniser.recording->script = {{{1}}, {{2}}};
    auto older = recogniser.manager.transcriptionUpdates();
    recogniser.stream(17 * second);
    ASSERT_TRUE(nextUpdate(*older));
    auto newer = recogniser.manager.transcriptionUpdates();
    // The older stream ends by its reader's hand; that must not disconnect the newer one.
    older->close();
    recogniser.stream(15 * second);
    auto update = nextUpdate(*newer);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->tokenIds, (std::vector<int>{2}));
    recogniser.manager.finish();
    EXPECT_FALSE(older->tryNext());

    Recogniser again;
    auto firstRead = again.manager.transcriptionUpdates();
    auto secondRead = again.manager.transcriptionUpdates();
    again.stream(17 * second);
    again.manager.finish();
    EXPECT_TRUE(secondRead->tryNext());
    EXPECT_FALSE(firstRead->tryNext());
    EXPECT_FALSE(firstRead->isClosed());
}

TEST(SlidingWindowLifecycle, CancelDropsLaterAudioEndsUpdatesAndStopsTheDecode) {
    Recogniser recogniser;
    auto updates = recogniser.manager.transcriptionUpdates();
    {
        std::lock_guard lock(recogniser.recording->mutex);
        recogniser.recording->holdUntilStopped = true;
    }
    recogniser.stream(17 * second);
    {
        std::unique_lock lock(recogniser.recording->mutex);
        recogniser.recording->changed.wait(lock, [&] { return recogniser.recording->decodeEntered; });
    }
    // Returns although a window is being decoded.
    recogniser.manager.cancel();
    recogniser.stream(30 * second);
    EXPECT_FALSE(updates->next());  // ended, nothing published
    recogniser.manager.finish();
    EXPECT_EQ(recogniser.recording->snapshot().size(), 1u);
}

TEST(SlidingWindowLifecycle, SecondStartWhileRunningIsRefused) {
    Recogniser recogniser;
    try {
        recogniser.manager.start(asrtest::loadFixtureSet(AsrModelVersion::v3), AudioSource::microphone);
        ADD_FAILURE() << "second start accepted";
    } catch (const SlidingWindowAsrError& error) {
        EXPECT_EQ(error.kind(), SlidingWindowAsrError::Kind::invalidConfiguration);
    }
    EXPECT_EQ(recogniser.manager.source(), AudioSource::system);
}

TEST(SlidingWindowLifecycle, ResetStartsTheScheduleAgainAndARefusedWindowIsSkipped) {
    swtest::LogCapture log("SlidingWindowASR");
    Recogniser recogniser;
    recogniser.recording->script = {{{1}, 0.9f, true}, {{2}}};
    auto updates = recogniser.manager.transcriptionUpdates();
    recogniser.stream(17 * second);
    recogniser.stream(15 * second);
    auto update = nextUpdate(*updates);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->tokenIds, (std::vector<int>{2}));  // the refused window published nothing
    EXPECT_TRUE(log.contains("Model processing error: Model processing failed: window refused"));
    EXPECT_TRUE(log.contains("Attempting error recovery for: modelProcessingFailed(window refused)"));
    EXPECT_TRUE(log.contains("Successfully reset decoder state during error recovery"));

    recogniser.manager.reset();
    EXPECT_EQ(recogniser.manager.volatileTranscript(), "");
    recogniser.manager.streamAudio(positions(0, 17 * second));
    recogniser.manager.finish();
    const auto windows = recogniser.recording->snapshot();
    ASSERT_EQ(windows.size(), 4u);
    EXPECT_EQ(windows[2], (RecordedWindow{0, 17 * second, false}));
    EXPECT_EQ(windows[3], (RecordedWindow{80000, 192000, true}));
    std::lock_guard lock(recogniser.recording->mutex);
    // Start, recovery, reset.
    EXPECT_EQ(recogniser.recording->decoderStateInitializations, 3);
}

TEST(SlidingWindowLifecycle, ResetLandsBetweenWindows) {
    Recogniser recogniser;
    recogniser.recording->script = {{{1}}, {{2}}};
    {
        std::lock_guard lock(recogniser.recording->mutex);
        recogniser.recording->holdUntilReleased = true;
    }
    recogniser.stream(17 * second);
    {
        std::unique_lock lock(recogniser.recording->mutex);
        recogniser.recording->changed.wait(lock, [&] { return recogniser.recording->decodeEntered; });
    }
    std::jthread resetting([&] { recogniser.manager.reset(); });
    // Lets the reset arrive while the window is still being decoded.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    {
        std::lock_guard lock(recogniser.recording->mutex);
        recogniser.recording->holdUntilReleased = false;
    }
    recogniser.recording->changed.notify_all();
    resetting.join();
    // The held window finished before the reset emptied what it left behind.
    EXPECT_EQ(recogniser.manager.volatileTranscript(), "");
    recogniser.manager.streamAudio(positions(0, 17 * second));
    EXPECT_EQ(recogniser.manager.finish(), "w2");
    const auto windows = recogniser.recording->snapshot();
    ASSERT_GE(windows.size(), 2u);
    EXPECT_EQ(windows[1], (RecordedWindow{0, 17 * second, false}));
}
