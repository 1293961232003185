#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Sonavex/diarization/DiarizerTimeline.h"

using sonavex::DiarizerTimeline;
using sonavex::DiarizerTimelineConfig;

// Readers see whole copies while a writer streams, renames, moves and resets;
// the test finishing at all shows that the two lock levels never deadlock.
TEST(DiarizerTimelineConcurrency, ReadersSeeWholeCopiesWhileAWriterStreams) {
    constexpr std::int64_t slots = 4;
    auto config = DiarizerTimelineConfig::defaultConfig(slots, 0.08F);
    config.onsetPadFrames = 1;
    config.offsetPadFrames = 1;
    config.minFramesOff = 2;
    config.maxStoredFrames = 50;
    DiarizerTimeline timeline(config);
    std::atomic<bool> done = false;

    std::thread writer([&] {
        std::vector<float> finalized(6 * slots);
        std::vector<float> tentative(7 * slots);
        for (int step = 0; step < 1520; ++step) {
            for (std::size_t i = 0; i < finalized.size(); ++i)
                finalized[i] = (step + i / slots + i % slots) % 5 < 2 ? 0.9F : 0.1F;
            for (std::size_t i = 0; i < tentative.size(); ++i) tentative[i] = (step + i) % 3 == 0 ? 0.8F : 0.2F;
            timeline.addPredictions(finalized, tentative);
            if (step % 50 == 10) timeline.upsertSpeaker("Ada", step % slots);
            if (step % 70 == 20) {
                timeline.upsertSpeaker(std::make_shared<sonavex::DiarizerSpeaker>(platform::Uuid(), 0), 1, true);
            }
            if (step % 90 == 30) timeline.removeSpeaker(step % slots, step % 2 == 0);
            if (step % 300 == 299)
                timeline.resetKeepingSpeakersWhere([](const auto& s) { return s.name().has_value(); });
            if (step % 400 == 399) timeline.finalize();
        }
        done = true;
    });

    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            while (!done) {
                EXPECT_EQ(timeline.finalizedPredictions().size() % slots, 0U);
                EXPECT_LE(timeline.finalizedPredictions().size(), 50U * slots);
                EXPECT_EQ(timeline.tentativePredictions().size() % slots, 0U);
                const auto frame = timeline.numFinalizedFrames() - 1;
                (void)timeline.probability(0, frame);
                (void)timeline.tentativeProbability(3, frame + 1);
                (void)timeline.hasSegments();
                for (const auto& [slot, speaker] : timeline.speakers()) {
                    for (const auto& segment : speaker->finalizedSegments()) {
                        EXPECT_TRUE(segment.isFinalized);
                        EXPECT_LT(segment.startFrame, segment.endFrame);
                    }
                    for (const auto& segment : speaker->tentativeSegments()) EXPECT_FALSE(segment.isFinalized);
                    (void)speaker->description();
                }
            }
        });
    }
    writer.join();
    for (auto& reader : readers) reader.join();
    EXPECT_GT(timeline.numFrames(), 0);
}
