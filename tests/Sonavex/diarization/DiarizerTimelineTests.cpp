#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "Sonavex/diarization/DiarizerTimeline.h"

using sonavex::DiarizerChunkResult;
using sonavex::DiarizerSegment;
using sonavex::DiarizerTimeline;
using sonavex::DiarizerTimelineConfig;
using sonavex::DiarizerTimelineError;

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

struct Span {
    std::int64_t slot;
    std::int64_t start;
    std::int64_t end;
    bool operator==(const Span&) const = default;
    auto operator<=>(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Span& span) {
    return out << "slot " << span.slot << " [" << span.start << ", " << span.end << ")";
}

std::vector<Span> spans(std::vector<DiarizerSegment> segments) {
    std::sort(segments.begin(), segments.end());
    std::vector<Span> result;
    for (const auto& s : segments) result.push_back({s.speakerIndex, s.startFrame, s.endFrame});
    return result;
}

std::vector<DiarizerSegment> allSegments(const DiarizerTimeline& timeline, bool finalized) {
    std::vector<DiarizerSegment> result;
    for (const auto& [slot, speaker] : timeline.speakers()) {
        auto list = finalized ? speaker->finalizedSegments() : speaker->tentativeSegments();
        result.insert(result.end(), list.begin(), list.end());
    }
    return result;
}

DiarizerTimelineConfig oneSlot() {
    return DiarizerTimelineConfig::defaultConfig(1, 0.08F);
}

DiarizerTimelineConfig paddedJoining(std::int64_t slots) {
    auto config = DiarizerTimelineConfig::defaultConfig(slots, 0.08F);
    config.onsetPadFrames = 2;
    config.offsetPadFrames = 1;
    config.minFramesOff = 2;
    return config;
}

}  // namespace

TEST(DiarizerTimeline, FinalizedRunBecomesAFinalSegmentWithItsMeanProbability) {
    DiarizerTimeline timeline(oneSlot());
    const auto update = timeline.addPredictions(std::vector<float>{0.1F, 0.9F, 0.8F, 0.2F, 0.1F}, {});
    ASSERT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 1, 3}}));
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].confidence, 0.85F);
    EXPECT_TRUE(update.finalizedSegments[0].isFinalized);
    EXPECT_TRUE(update.tentativeSegments.empty());
    EXPECT_EQ(update.chunkResult.finalizedFrameCount, 5);
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
}

TEST(DiarizerTimeline, HysteresisOnThresholdsPadsAndMinimums) {
    struct Case {
        const char* name;
        std::vector<float> probabilities;
        std::vector<Span> expected;
        float onset = 0.5F;
        float offset = 0.5F;
        std::int64_t onsetPad = 0;
        std::int64_t minOn = 0;
        std::int64_t minOff = 0;
    };
    const std::vector<Case> cases{
        {"a value at the offset threshold keeps the run", {0.9F, 0.5F, 0.5F, 0.1F, 0.1F}, {{0, 0, 3}}},
        {"a value at the onset threshold starts nothing", {0.5F, 0.5F, 0.1F}, {}},
        {"NaN ends a run and starts none", {0.9F, notANumber, notANumber, 0.9F, 0.1F}, {{0, 0, 1}, {0, 3, 4}}},
        {"the onset pad stops at frame 0", {0.1F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F}, {{0, 0, 2}}, 0.5F, 0.5F, 2},
        {"a value between the thresholds ends a run, then starts one",
         {0.1F, 0.9F, 0.5F, 0.5F, 0.1F},
         {{0, 1, 2}, {0, 3, 4}},
         0.3F,
         0.6F},
        {"a run not longer than the minimum is dropped",
         {0.1F, 0.9F, 0.9F, 0.1F, 0.9F, 0.9F, 0.9F, 0.1F},
         {{0, 4, 7}},
         0.5F,
         0.5F,
         0,
         2},
        {"a gap of the minimum is joined",
         {0.9F, 0.1F, 0.1F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F},
         {{0, 0, 4}},
         0.5F,
         0.5F,
         0,
         0,
         2},
        {"a wider gap is not",
         {0.9F, 0.1F, 0.1F, 0.1F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F},
         {{0, 0, 1}, {0, 4, 5}},
         0.5F,
         0.5F,
         0,
         0,
         2},
    };
    for (const auto& c : cases) {
        auto config = oneSlot();
        config.onsetThreshold = c.onset;
        config.offsetThreshold = c.offset;
        config.onsetPadFrames = c.onsetPad;
        config.minFramesOn = c.minOn;
        config.minFramesOff = c.minOff;
        DiarizerTimeline timeline(config);
        const auto update = timeline.addPredictions(c.probabilities, {});
        EXPECT_EQ(spans(update.finalizedSegments), c.expected) << c.name;
        EXPECT_TRUE(update.tentativeSegments.empty()) << c.name;
    }
}

TEST(DiarizerTimeline, JoinedRunKeepsTheMeanOfItsSpeechFramesOnly) {
    auto config = oneSlot();
    config.minFramesOff = 2;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions(std::vector<float>{0.9F, 0.1F, 0.1F, 0.9F, 0.1F, 0.1F, 0.1F, 0.1F}, {});
    ASSERT_EQ(update.finalizedSegments.size(), 1U);
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].confidence, 0.9F);
    EXPECT_EQ(timeline.speakers().at(0)->finalizedSegmentCount(), 1U);
}

TEST(DiarizerTimeline, TentativeSegmentIsReplacedByTheFinalOne) {
    DiarizerTimeline timeline(oneSlot());
    auto update = timeline.addChunk(DiarizerChunkResult(0, {0.1F, 0.1F, 0.1F, 0.1F}, 4, {0.9F, 0.9F}, 2));
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 4, 6}}));

    update = timeline.addChunk(DiarizerChunkResult(4, {0.9F, 0.9F, 0.2F, 0.1F}, 4, {}, 0));
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 4, 6}}));
    EXPECT_TRUE(update.tentativeSegments.empty());
    EXPECT_EQ(timeline.speakers().at(0)->segmentCount(), 1U);
}

TEST(DiarizerTimeline, RunOpenAtTheEndOfTheFinalFramesStaysTentative) {
    auto config = oneSlot();
    config.offsetPadFrames = 1;
    DiarizerTimeline timeline(config);
    const auto update = timeline.addPredictions(std::vector<float>{0.1F, 0.9F, 0.9F}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 1, 4}}));
}

TEST(DiarizerTimeline, FinalizeKeepsATrailingSegmentOfTheMinimumLength) {
    auto config = oneSlot();
    config.minFramesOn = 2;
    DiarizerTimeline timeline(config);
    timeline.addPredictions(std::vector<float>{0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.9F, 0.9F}, {});
    timeline.finalize();
    EXPECT_EQ(spans(allSegments(timeline, true)), (std::vector<Span>{{0, 5, 7}}));
    EXPECT_TRUE(allSegments(timeline, false).empty());

    auto shortConfig = oneSlot();
    shortConfig.minFramesOn = 3;
    DiarizerTimeline tooShort(shortConfig);
    tooShort.addPredictions(std::vector<float>{0.1F}, std::vector<float>{0.9F, 0.9F});
    tooShort.finalize();
    EXPECT_FALSE(tooShort.hasSegments());
    EXPECT_EQ(tooShort.numFinalizedFrames(), 3);
    EXPECT_EQ(tooShort.numTentativeFrames(), 0);
}

TEST(DiarizerTimeline, MisalignedOrMiscountedChunksChangeNothing) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08F));
    timeline.addPredictions(std::vector<float>(8, 0.9F), std::vector<float>(4, 0.9F));
    const auto before = timeline.speakers().at(0)->tentativeSegments();

    try {
        timeline.addPredictions(std::vector<float>(7, 0.1F), std::vector<float>(3, 0.1F));
        FAIL() << "accepted 7 values for 4 slots";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_EQ(error.kind(), DiarizerTimelineError::Kind::misalignedFinalizedPredictions);
        EXPECT_STREQ(error.what(),
                     "The number of finalized predictions (7) isn't a multiple of the speaker count (4).");
    }
    try {
        timeline.addPredictions(std::vector<float>(8, 0.1F), std::vector<float>(3, 0.1F));
        FAIL() << "accepted 3 tentative values for 4 slots";
    } catch (const DiarizerTimelineError& error) {
        EXPECT_STREQ(error.what(),
                     "The number of tentative predictions (3) isn't a multiple of the speaker count (4).");
    }
    for (const auto& chunk : {DiarizerChunkResult(0, std::vector<float>(8, 0.1F), 3, {}, 0),
                              DiarizerChunkResult(0, {}, 0, std::vector<float>(4, 0.1F), -1),
                              DiarizerChunkResult(0, {}, std::numeric_limits<std::int64_t>::max(), {}, 0)}) {
        EXPECT_THROW(timeline.addChunk(chunk), std::invalid_argument);
    }
    EXPECT_THROW(timeline.rebuild(std::vector<float>(5, 0.1F), {}, true, true), DiarizerTimelineError);
    EXPECT_THROW(DiarizerTimeline(std::vector<float>(5, 0.1F), DiarizerTimelineConfig::defaultConfig(4, 0.08F), true),
                 DiarizerTimelineError);

    EXPECT_EQ(timeline.numFinalizedFrames(), 2);
    EXPECT_EQ(timeline.finalizedPredictions().size(), 8U);
    EXPECT_EQ(timeline.tentativePredictions().size(), 4U);
    EXPECT_EQ(timeline.speakers().at(0)->tentativeSegments(), before);
}

TEST(DiarizerTimeline, RefusesConfigurationsItCannotWorkWith) {
    auto noSlots = oneSlot();
    noSlots.numSpeakers = 0;
    auto negativeBound = oneSlot();
    negativeBound.maxStoredFrames = -1;
    auto zeroDuration = oneSlot();
    zeroDuration.frameDurationSeconds = 0;
    for (const auto& config : {noSlots, negativeBound, zeroDuration}) {
        EXPECT_THROW(DiarizerTimeline{config}, std::invalid_argument);
    }
}

TEST(DiarizerTimeline, LookupsAnswerOnlyForStoredFrames) {
    auto config = DiarizerTimelineConfig::defaultConfig(2, 0.08F);
    config.maxStoredFrames = 3;
    DiarizerTimeline timeline(config);
    timeline.addPredictions(std::vector<float>{0.0F, 0.01F, 0.1F, 0.11F, 0.2F, 0.21F}, {});
    timeline.addPredictions(std::vector<float>{0.3F, 0.31F, 0.4F, 0.41F}, std::vector<float>{0.5F, 0.51F});
    EXPECT_EQ(timeline.finalizedPredictions().size(), 6U);
    EXPECT_EQ(timeline.numFinalizedFrames(), 5);
    EXPECT_TRUE(std::isnan(timeline.probability(0, 1)));
    for (std::int64_t frame = 2; frame <= 4; ++frame) {
        EXPECT_FLOAT_EQ(timeline.probability(0, frame), 0.1F * static_cast<float>(frame)) << frame;
        EXPECT_FLOAT_EQ(timeline.probability(1, frame), 0.1F * static_cast<float>(frame) + 0.01F) << frame;
    }
    for (const auto& [speaker, frame] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 3},
                                                            {-1, 3},
                                                            {0, 5},
                                                            {0, -1},
                                                            {0, std::numeric_limits<std::int64_t>::min()},
                                                            {0, std::numeric_limits<std::int64_t>::max()}}) {
        EXPECT_TRUE(std::isnan(timeline.probability(speaker, frame))) << speaker << " " << frame;
    }
    EXPECT_FLOAT_EQ(timeline.tentativeProbability(1, 5), 0.51F);
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 4)));
    EXPECT_TRUE(std::isnan(timeline.tentativeProbability(0, 6)));

    const DiarizerChunkResult chunk(0, {0.1F, 0.2F}, 1, {}, 0);
    EXPECT_FLOAT_EQ(chunk.probability(1, 0, 2), 0.2F);
    EXPECT_EQ(chunk.probability(2, 0, 2), 0.0F);
    EXPECT_EQ(chunk.probability(0, 1, 2), 0.0F);
    EXPECT_EQ(chunk.tentativeProbability(0, 0, 2), 0.0F);
}

TEST(DiarizerTimeline, SlotsAreFilledRenamedAndFreed) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08F));
    timeline.upsertSpeaker("Ada", 0);
    timeline.upsertSpeaker(std::nullopt, 2);
    const auto inFreeSlot = timeline.upsertSpeaker("Ben");
    ASSERT_TRUE(inFreeSlot);
    EXPECT_EQ(inFreeSlot->index(), 1);

    const auto renamed = timeline.upsertSpeaker(std::nullopt, 0);
    EXPECT_EQ(renamed->name(), std::nullopt);
    EXPECT_EQ(renamed, timeline.speakers().at(0));

    timeline.upsertSpeaker("Cy");
    EXPECT_EQ(timeline.upsertSpeaker("Dee"), nullptr);
    EXPECT_EQ(timeline.upsertSpeaker("Dee", 4), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(4, true), nullptr);
    EXPECT_EQ(timeline.removeSpeaker(1, true), inFreeSlot);
    EXPECT_FALSE(timeline.speakers().contains(1));
    EXPECT_EQ(timeline.removeSpeaker(1, true), nullptr);

    auto outside = std::make_shared<sonavex::DiarizerSpeaker>(platform::Uuid(), 9, "Eve");
    EXPECT_EQ(timeline.upsertSpeaker(outside, std::nullopt, false), outside);
    EXPECT_EQ(outside->index(), 1);
    EXPECT_EQ(timeline.speakers().size(), 4U);
}

TEST(DiarizerTimeline, UpsertWithTransferMovesTheCurrentRunToTheNewSpeaker) {
    DiarizerTimeline timeline(oneSlot());
    timeline.addPredictions(std::vector<float>{0.9F, 0.1F, 0.9F, 0.9F}, {});
    const auto previous = timeline.speakers().at(0);
    auto known = std::make_shared<sonavex::DiarizerSpeaker>(platform::Uuid(), 3, "Ada");
    timeline.upsertSpeaker(known, 0, true);
    EXPECT_EQ(spans(known->tentativeSegments()), (std::vector<Span>{{0, 2, 4}}));
    EXPECT_EQ(spans(previous->finalizedSegments()), (std::vector<Span>{{0, 0, 1}}));
    EXPECT_FALSE(previous->tentativeSegmentCount());

    // The slot starts afresh: the next frames open a run of the known speaker.
    const auto update = timeline.addPredictions(std::vector<float>{0.9F, 0.1F}, {});
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 4, 5}}));
    EXPECT_EQ(known->index(), 0);
}

TEST(DiarizerTimeline, WrittenSpeakersKeepOnlyTheirSlots) {
    DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(4, 0.08F));
    auto first = std::make_shared<sonavex::DiarizerSpeaker>(platform::Uuid(), 3);
    auto beyond = std::make_shared<sonavex::DiarizerSpeaker>(platform::Uuid(), 5);
    timeline.setSpeakers({{0, first}, {5, beyond}});
    const auto speakers = timeline.speakers();
    ASSERT_EQ(speakers.size(), 1U);
    EXPECT_EQ(speakers.at(0), first);
    EXPECT_EQ(first->index(), 0);
}

TEST(DiarizerTimeline, ResetsKeepOrDropSpeakers) {
    struct Case {
        const char* name;
        std::function<void(DiarizerTimeline&)> reset;
        std::vector<std::int64_t> keptSlots;
    };
    const std::vector<Case> cases{
        {"keeping", [](DiarizerTimeline& t) { t.reset(true); }, {0, 1}},
        {"dropping", [](DiarizerTimeline& t) { t.reset(false); }, {}},
        {"named only",
         [](DiarizerTimeline& t) { t.resetKeepingSpeakersWhere([](const auto& s) { return s.name().has_value(); }); },
         {1}},
    };
    for (const auto& c : cases) {
        DiarizerTimeline timeline(DiarizerTimelineConfig::defaultConfig(2, 0.08F));
        timeline.addPredictions(std::vector<float>{0.9F, 0.1F, 0.1F, 0.9F, 0.1F, 0.1F}, std::vector<float>{0.9F, 0.9F});
        timeline.upsertSpeaker("Ada", 1);
        const auto before = timeline.speakers();
        c.reset(timeline);

        EXPECT_EQ(timeline.numFinalizedFrames(), 0) << c.name;
        EXPECT_EQ(timeline.numFrames(), 0) << c.name;
        EXPECT_FALSE(timeline.hasSegments()) << c.name;
        std::vector<std::int64_t> kept;
        for (const auto& [slot, speaker] : timeline.speakers()) {
            kept.push_back(slot);
            EXPECT_EQ(speaker, before.at(slot)) << c.name;
        }
        EXPECT_EQ(kept, c.keptSlots) << c.name;
        if (!kept.empty() && kept.back() == 1) {
            EXPECT_EQ(timeline.speakers().at(1)->name(), "Ada") << c.name;
        }

        // A fresh stream numbers its frames from 0 again.
        const auto update = timeline.addPredictions(std::vector<float>{0.1F, 0.9F, 0.1F, 0.1F}, {});
        EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{1, 0, 1}})) << c.name;
    }
}

TEST(DiarizerTimeline, RebuildFromStoredProbabilities) {
    const std::vector<float> finalized{0.1F, 0.9F, 0.9F, 0.1F, 0.1F};
    const std::vector<float> tentative{0.9F, 0.9F};

    DiarizerTimeline open(finalized, tentative, oneSlot(), false);
    EXPECT_EQ(spans(allSegments(open, true)), (std::vector<Span>{{0, 1, 3}}));
    EXPECT_EQ(spans(allSegments(open, false)), (std::vector<Span>{{0, 5, 7}}));
    EXPECT_EQ(open.numFinalizedFrames(), 5);
    EXPECT_EQ(open.numTentativeFrames(), 2);

    auto named = open.upsertSpeaker("Ada", 0);
    open.rebuild(finalized, tentative, true, true);
    EXPECT_EQ(open.speakers().at(0), named);
    EXPECT_EQ(spans(allSegments(open, true)), (std::vector<Span>{{0, 1, 3}, {0, 5, 7}}));
    EXPECT_TRUE(allSegments(open, false).empty());
    EXPECT_TRUE(open.tentativePredictions().empty());
    EXPECT_EQ(open.numFinalizedFrames(), 7);

    open.rebuild(finalized, {}, false, true);
    EXPECT_NE(open.speakers().at(0), named);
}

namespace {

// Random runs of speech, silence, undecided and missing values per slot, so
// that segments close on every side of a chunk's pending boundary.
std::vector<float> randomProbabilities(std::int64_t slots, std::size_t frames, std::uint32_t seed) {
    std::vector<float> probabilities(frames * static_cast<std::size_t>(slots));
    auto next = [&seed] { return (seed = seed * 1103515245U + 12345U) >> 16; };
    for (std::int64_t slot = 0; slot < slots; ++slot) {
        std::vector<float> column;
        bool speaking = slot == 0;
        while (column.size() < frames) {
            const auto run = 1 + next() % 6;
            for (std::uint32_t k = 0; k < run; ++k) {
                const auto roll = next() % 20;
                column.push_back(roll == 0   ? notANumber
                                 : roll == 1 ? 0.5F
                                 : speaking  ? 0.6F + 0.02F * (roll % 10)
                                             : 0.1F);
            }
            speaking = !speaking;
        }
        for (std::size_t frame = 0; frame < frames; ++frame)
            probabilities[frame * static_cast<std::size_t>(slots) + static_cast<std::size_t>(slot)] = column[frame];
    }
    return probabilities;
}

}  // namespace

TEST(DiarizerTimeline, ChunkSizesDoNotChangeTheFinalSegments) {
    constexpr std::int64_t slots = 2;
    constexpr std::size_t frames = 300;
    struct Pads {
        std::int64_t onset, offset, minFramesOff;
    };
    // The pending boundary lies onset + offset + minimum-off frames before a
    // chunk's end; an offset pad of 0 puts segment ends right at it.
    const Pads padsTable[] = {{2, 1, 2}, {0, 0, 2}, {1, 0, 3}, {0, 2, 0}, {0, 0, 0}};
    for (const Pads pads : padsTable) {
        for (const std::uint32_t seed : {7U, 11U, 2024U}) {
            SCOPED_TRACE("onset " + std::to_string(pads.onset) + ", offset " + std::to_string(pads.offset) +
                         ", minimum off " + std::to_string(pads.minFramesOff) + ", seed " + std::to_string(seed));
            auto config = DiarizerTimelineConfig::defaultConfig(slots, 0.08F);
            config.onsetPadFrames = pads.onset;
            config.offsetPadFrames = pads.offset;
            config.minFramesOff = pads.minFramesOff;
            const std::vector<float> probabilities = randomProbabilities(slots, frames, seed);

            auto feed = [&](std::size_t framesPerChunk) {
                DiarizerTimeline timeline(config);
                std::vector<DiarizerSegment> reported;
                for (std::size_t frame = 0; frame < frames; frame += framesPerChunk) {
                    const auto end = std::min<std::size_t>(frames, frame + framesPerChunk);
                    const auto update = timeline.addPredictions(
                        std::span(probabilities).subspan(frame * slots, (end - frame) * slots), {});
                    for (const auto& s : update.finalizedSegments) {
                        EXPECT_EQ(std::count(reported.begin(), reported.end(), s), 0) << "reported twice";
                        reported.push_back(s);
                    }
                }
                timeline.finalize();
                auto final = allSegments(timeline, true);
                for (const auto& s : reported)
                    EXPECT_EQ(std::count(final.begin(), final.end(), s), 1) << "reported, then lost";
                EXPECT_TRUE(allSegments(timeline, false).empty());
                std::sort(final.begin(), final.end());
                return final;
            };

            const auto whole = feed(frames);
            for (std::size_t chunk : {1U, 3U, 7U}) {
                const auto chunked = feed(chunk);
                ASSERT_EQ(spans(chunked), spans(whole)) << chunk << " frames per chunk";
                for (std::size_t i = 0; i < whole.size(); ++i)
                    EXPECT_FLOAT_EQ(chunked[i].confidence, whole[i].confidence);
            }
            for (std::size_t i = 1; i < whole.size(); ++i) {
                if (whole[i].speakerIndex == whole[i - 1].speakerIndex) {
                    EXPECT_FALSE(whole[i].overlaps(whole[i - 1]));
                }
            }
            for (std::int64_t slot = 0; slot < slots; ++slot) {
                for (std::int64_t frame = 0; frame < static_cast<std::int64_t>(frames); ++frame) {
                    if (!(probabilities[static_cast<std::size_t>(frame * slots + slot)] > 0.5F)) continue;
                    EXPECT_TRUE(std::any_of(whole.begin(), whole.end(),
                                            [&](const auto& s) {
                                                return s.speakerIndex == slot && s.startFrame <= frame &&
                                                       frame < s.endFrame;
                                            }))
                        << "speech of slot " << slot << " at frame " << frame << " is missing";
                }
            }
        }
    }
}

TEST(DiarizerTimeline, RunClosedNearTheEndIsJoinedByTheNextChunk) {
    DiarizerTimeline timeline(paddedJoining(1));
    auto update = timeline.addPredictions(std::vector<float>{0.9F, 0.9F, 0.1F}, {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 3}}));

    // Offered again while the boundary has not passed it.
    update = timeline.addPredictions(std::vector<float>{0.1F}, {});
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 3}}));

    update = timeline.addPredictions(std::vector<float>{0.9F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F, 0.1F}, {});
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 0, 6}}));
    EXPECT_TRUE(update.tentativeSegments.empty());
    EXPECT_FLOAT_EQ(update.finalizedSegments[0].confidence, 0.9F);
    EXPECT_EQ(timeline.speakers().at(0)->segmentCount(), 1U);
}

TEST(DiarizerTimeline, PendingSegmentBecomesFinalOnceTheBoundaryPassesIt) {
    DiarizerTimeline timeline(paddedJoining(1));
    timeline.addPredictions(std::vector<float>{0.9F, 0.9F, 0.1F}, {});
    auto update = timeline.addPredictions(std::vector<float>(6, 0.1F), {});
    EXPECT_EQ(spans(update.finalizedSegments), (std::vector<Span>{{0, 0, 3}}));
    EXPECT_TRUE(update.tentativeSegments.empty());
    update = timeline.addPredictions(std::vector<float>(6, 0.1F), {});
    EXPECT_TRUE(update.finalizedSegments.empty());
    EXPECT_EQ(timeline.speakers().at(0)->segmentCount(), 1U);
}

TEST(DiarizerTimeline, PendingSegmentJoinedInTentativeFramesStaysOneSegment) {
    DiarizerTimeline timeline(paddedJoining(1));
    timeline.addPredictions(std::vector<float>{0.9F, 0.9F, 0.1F}, {});
    const auto update = timeline.addPredictions({}, std::vector<float>{0.9F, 0.9F});
    EXPECT_EQ(spans(update.tentativeSegments), (std::vector<Span>{{0, 0, 6}}));
    timeline.finalize();
    EXPECT_EQ(spans(allSegments(timeline, true)), (std::vector<Span>{{0, 0, 6}}));
}
