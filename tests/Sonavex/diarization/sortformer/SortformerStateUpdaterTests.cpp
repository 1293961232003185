#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "Sonavex/diarization/sortformer/SortformerError.h"
#include "Sonavex/diarization/sortformer/SortformerStateUpdater.h"

namespace sonavex {
namespace {

constexpr std::int64_t D = 512;
constexpr std::int64_t S = 4;
constexpr float inf = std::numeric_limits<float>::infinity();

// Embeddings whose every value is the frame's tag, so a frame can be traced
// through the FIFO and the cache.
std::vector<float> frames(std::int64_t first, std::int64_t count) {
    std::vector<float> values;
    for (std::int64_t f = first; f < first + count; ++f) values.insert(values.end(), D, static_cast<float>(f));
    return values;
}

std::vector<float> iota(std::int64_t count, float start = 0.0F) {
    std::vector<float> values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), start);
    return values;
}

std::vector<float> tags(const std::vector<float>& embeddings) {
    std::vector<float> result;
    for (std::size_t i = 0; i < embeddings.size(); i += D) result.push_back(embeddings[i]);
    return result;
}

// A state whose FIFO holds `count` frames tagged from `first`, all speaking.
SortformerStreamingState withFifo(std::int64_t first, std::int64_t count) {
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    state.fifo = frames(first, count);
    state.fifoLength = count;
    state.fifoPreds = std::vector<float>(static_cast<std::size_t>(count * S), 0.9F);
    return state;
}

TEST(SortformerStateUpdater, FirstChunkSplitsConfirmedAndTentative) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    const std::vector<float> preds = iota(13 * S);
    const StreamingUpdateResult result = updater.streamingUpdate(state, frames(100, 13), preds, 0, 7);
    EXPECT_EQ(result.confirmed, std::vector<float>(preds.begin(), preds.begin() + 6 * S));
    EXPECT_EQ(result.tentative, std::vector<float>(preds.begin() + 6 * S, preds.end()));
    EXPECT_EQ(result.numSpeakers, S);
    EXPECT_EQ(state.fifoLength, 6);
    EXPECT_EQ(tags(state.fifo), iota(6, 100.0F));
    EXPECT_EQ(state.fifoPreds, result.confirmed);
    EXPECT_EQ(state.spkcacheLength, 0);
}

TEST(SortformerStateUpdater, FifoRefreshAndOverflowIntoTheCache) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    // 34 frames plus a chunk of 6 fill the FIFO exactly: nothing moves.
    SortformerStreamingState state = withFifo(0, 34);
    std::vector<float> preds = iota((34 + 1 + 6 + 7) * S, 1000.0F);
    updater.streamingUpdate(state, frames(34 - 1, 14), preds, 1, 7);
    EXPECT_EQ(state.fifoLength, 40);
    EXPECT_EQ(state.spkcacheLength, 0);
    // The FIFO's stored predictions are the model's newest opinion.
    EXPECT_EQ(std::vector<float>(state.fifoPreds->begin(), state.fifoPreds->begin() + 34 * S),
              std::vector<float>(preds.begin(), preds.begin() + 34 * S));

    // One more chunk overflows: the update period's 31 oldest frames move.
    preds = std::vector<float>((40 + 1 + 6 + 7) * S, 0.0F);
    updater.streamingUpdate(state, frames(39, 14), preds, 1, 7);
    EXPECT_EQ(state.fifoLength, 15);
    EXPECT_EQ(tags(state.fifo), iota(15, 31.0F));
    EXPECT_EQ(state.fifoPreds->size(), static_cast<std::size_t>(15 * S));
    EXPECT_EQ(state.spkcacheLength, 31);
    EXPECT_EQ(tags(state.spkcache), iota(31));
    EXPECT_FALSE(state.spkcachePreds);
    // All-zero predictions make every moved frame silent.
    EXPECT_EQ(state.silenceFrameCount, 31);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[7], 15.0F);
}

TEST(SortformerStateUpdater, PeriodLongerThanTheFifoMovesItWhole) {
    const SortformerConfig config(ModelNames::Sortformer::Variant::fastV2_1, 6, 1, 7, 40, 188, 100, 0.2F, 3, 0.25F,
                                  0.05F, 0.75F, 1.5F, 0.5F, false);
    ASSERT_EQ(config.spkcacheUpdatePeriod, 46);
    const SortformerStateUpdater updater(config);
    SortformerStreamingState state = withFifo(0, 35);
    updater.streamingUpdate(state, frames(34, 14), std::vector<float>((35 + 14) * S, 0.9F), 1, 7);
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_EQ(state.spkcacheLength, 41);
    EXPECT_EQ(state.silenceFrameCount, 0);

    const std::vector<float> preds = iota((41 + 14) * S);
    const StreamingUpdateResult next = updater.streamingUpdate(state, frames(41, 14), preds, 1, 7);
    EXPECT_EQ(state.fifoPreds, next.confirmed);
    EXPECT_EQ(next.confirmed, std::vector<float>(preds.begin() + 42 * S, preds.begin() + 48 * S));
}

TEST(SortformerStateUpdater, SilenceProfileCountsOnlyFramesBelowTheThreshold) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    std::vector<float> embs = frames(3, 1);
    const std::vector<float> speech = frames(9, 1);
    const std::vector<float> later = frames(6, 1);
    embs.insert(embs.end(), speech.begin(), speech.end());
    embs.insert(embs.end(), later.begin(), later.end());
    // Sums: 0.1 (silent), exactly the threshold (speech), 0 (silent).
    const std::vector<float> preds = {0.1F, 0, 0, 0, 0.2F, 0, 0, 0, 0, 0, 0, 0};
    updater.updateSilenceProfile(state, embs, preds, 3);
    EXPECT_EQ(state.silenceFrameCount, 2);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[0], 4.5F);
    EXPECT_FLOAT_EQ(state.meanSilenceEmbedding[D - 1], 4.5F);
}

TEST(SortformerStateUpdater, ScoresAndDisabling) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    const std::vector<float> preds = {0.9F, 0.5F, 0.05F, 0.6F};
    const std::vector<float> scores = updater.getLogPredScores(preds, 1);
    const float rest = std::log1p(-0.75F) + std::log1p(-0.5F) + std::log1p(-0.05F) + std::log1p(-0.6F);
    EXPECT_NEAR(scores[0], std::log(0.9F) - std::log1p(-0.75F) + 0.6931472F + rest, 1e-5F);
    EXPECT_NEAR(scores[2], std::log(0.25F) - std::log1p(-0.05F) + 0.6931472F + rest, 1e-5F);

    // 0.5 is not speech; a non-positive score of a speaker with enough
    // positive frames is dropped, one of a speaker with too few is kept.
    const std::vector<float> two = {0.9F, 0.5F, 0.7F, 0.7F, 0.9F, 0.2F, 0.7F, 0.7F};
    const std::vector<float> disabled =
        updater.disableLowScores(two, {1.0F, 1.0F, -1.0F, -1.0F, -0.5F, 1.0F, 1.0F, -2.0F}, 2, 1);
    EXPECT_EQ(disabled, (std::vector<float>{1.0F, -inf, -inf, -1.0F, -inf, -inf, 1.0F, -2.0F}));
}

TEST(SortformerStateUpdater, TopKSelectionsPreferEarlierCandidatesAndSkipDisabled) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    // Five frames (the last three the silence candidates), all scores equal:
    // speaker 0's earliest candidates win.
    const auto [indices, isDisabled] = updater.getTopKIndices(std::vector<float>(5 * S, 1.0F), 5, 3);
    EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1, 0}));
    EXPECT_EQ(isDisabled, (std::vector<bool>{false, false, true}));
    const auto [none, noneDisabled] = updater.getTopKIndices(std::vector<float>(5 * S, -inf), 5, 2);
    EXPECT_EQ(none, (std::vector<std::int64_t>{0, 0}));
    EXPECT_EQ(noneDisabled, (std::vector<bool>{true, true}));
    EXPECT_TRUE(updater.getTopKIndices(std::vector<float>(5 * S, 1.0F), 5, 0).first.empty());

    // Speaker 0: frames 0, 1, 3 tie; k = 2 boosts frames 0 and 1. Speaker 1
    // has a single finite score; -inf stays -inf.
    std::vector<float> scores(4 * S, -inf);
    for (int f : {0, 1, 3}) scores[f * S] = 2.0F;
    scores[2 * S + 1] = 0.5F;
    updater.boostTopKScores(scores, 4, 2, 1.0F);
    EXPECT_EQ(scores[0], 3.0F);
    EXPECT_EQ(scores[1 * S], 3.0F);
    EXPECT_EQ(scores[3 * S], 2.0F);
    EXPECT_EQ(scores[2 * S + 1], 1.5F);
    EXPECT_EQ(scores[1], -inf);
}

// Cache of 219 frames (188 plus one update period) where frame f speaks as
// speaker f % 4, except frames from `silentFrom` on, which are silent.
SortformerStreamingState overfullCache(std::int64_t silentFrom) {
    SortformerStreamingState state(SortformerConfig::defaultConfig());
    state.spkcache = frames(0, 219);
    state.spkcacheLength = 219;
    std::vector<float> preds(219 * S, 0.05F);
    for (std::int64_t f = 0; f < 219; ++f)
        if (f < silentFrom) preds[static_cast<std::size_t>(f * S + f % S)] = 0.9F;
    state.spkcachePreds = preds;
    state.meanSilenceEmbedding.assign(D, -1.0F);
    return state;
}

TEST(SortformerStateUpdater, CompressionGroupsSlotsPerSpeakerWithSilenceSlots) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    for (const std::int64_t silentFrom : {219, 100}) {
        SCOPED_TRACE(silentFrom);
        SortformerStreamingState state = overfullCache(silentFrom);
        updater.compressSpkcache(state);
        ASSERT_EQ(state.spkcacheLength, 188);
        ASSERT_EQ(state.spkcache.size(), static_cast<std::size_t>(188 * D));
        ASSERT_EQ(state.spkcachePreds->size(), static_cast<std::size_t>(188 * S));
        const std::vector<float> slotTags = tags(state.spkcache);
        std::size_t slot = 0;
        for (std::int64_t speaker = 0; speaker < S; ++speaker) {
            float previous = -1.0F;
            for (; slot < slotTags.size() && slotTags[slot] >= 0.0F; ++slot) {
                const auto frame = static_cast<std::int64_t>(slotTags[slot]);
                EXPECT_EQ(frame % S, speaker) << slot;
                EXPECT_LT(frame, silentFrom);
                EXPECT_GT(slotTags[slot], previous);
                EXPECT_EQ((*state.spkcachePreds)[slot * S + speaker], 0.9F);
                previous = slotTags[slot];
            }
            for (int silence = 0; silence < 3; ++silence, ++slot) {
                ASSERT_LT(slot, slotTags.size());
                EXPECT_EQ(slotTags[slot], -1.0F) << slot;
                EXPECT_EQ((*state.spkcachePreds)[slot * S + speaker], 0.0F);
            }
        }
        // Whatever is left had no finite candidate: mean silence, no speech.
        const std::size_t leftover = silentFrom == 219 ? 0 : 188 - 100 - 12;
        EXPECT_EQ(slotTags.size() - slot, leftover);
        for (; slot < slotTags.size(); ++slot) EXPECT_EQ(slotTags[slot], -1.0F);
    }
}

TEST(SortformerStateUpdater, SeventhOverflowCompressesFromTheModelsCachePredictions) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    SortformerStreamingState state = withFifo(1000, 34);
    state.spkcache = frames(0, 186);
    state.spkcacheLength = 186;
    // Chunk of 6 makes 40; one more makes 46 and moves 31 to a cache of 217.
    updater.streamingUpdate(state, frames(2000, 14), std::vector<float>((186 + 34 + 14) * S, 0.9F), 1, 7);
    std::vector<float> preds((186 + 40 + 14) * S, 0.05F);
    for (std::int64_t f = 0; f < 186 + 40 + 14; ++f) preds[static_cast<std::size_t>(f * S + f % S)] = 0.9F;
    updater.streamingUpdate(state, frames(3000, 14), preds, 1, 7);
    EXPECT_EQ(state.spkcacheLength, 188);
    ASSERT_TRUE(state.spkcachePreds);
    EXPECT_EQ(state.spkcachePreds->size(), static_cast<std::size_t>(188 * S));
    EXPECT_EQ(state.fifoLength, 15);
    // The compressed cache keeps room for the next update period.
    EXPECT_GE(state.spkcache.capacity(), static_cast<std::size_t>((188 + 31) * D));
}

TEST(SortformerStateUpdater, ShortInputsFailWithBothCounts) {
    const SortformerStateUpdater updater(SortformerConfig::defaultConfig());
    struct Case {
        std::int64_t chunkFrames, predsCount, left, right;
        std::string message;
        bool fifoRefreshed;
    };
    // State: 2 cache frames and 3 FIFO frames, so the FIFO needs 20 values.
    const Case cases[] = {
        {14, 19, 1, 7, "Insufficient preds length: Not enough predictions for FIFO in streaming update: 20 > 19",
         false},
        {5, 100, 3, 4, "Insufficient chunk length: Not enough chunk embeddings for streaming update: 3584 > 2560",
         true},
        {14, 40, 1, 7, "Insufficient preds length: Not enough predictions for chunk in streaming update: 48 > 40",
         true},
        {14, 60, 1, 7,
         "Insufficient preds length: Not enough predictions for tentative predictions in streaming update: 76 > 60",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        SortformerStreamingState state = withFifo(0, 3);
        state.spkcache = frames(100, 2);
        state.spkcacheLength = 2;
        const SortformerStreamingState before = state;
        const std::vector<float> preds = iota(c.predsCount);
        try {
            updater.streamingUpdate(state, frames(0, c.chunkFrames), preds, c.left, c.right);
            ADD_FAILURE() << "no error";
        } catch (const SortformerError& error) {
            EXPECT_EQ(error.what(), c.message);
        }
        EXPECT_EQ(state.fifo, before.fifo);
        EXPECT_EQ(state.fifoLength, 3);
        EXPECT_EQ(state.spkcache, before.spkcache);
        EXPECT_EQ(state.fifoPreds,
                  c.fifoRefreshed ? std::vector<float>(preds.begin() + 8, preds.begin() + 20) : *before.fifoPreds);
    }
}

TEST(SortformerStateUpdater, Sigmoid) {
    const std::vector<float> values = SortformerStateUpdater::applySigmoid(std::vector<float>{0.0F, 2.0F, -inf});
    EXPECT_FLOAT_EQ(values[0], 0.5F);
    EXPECT_FLOAT_EQ(values[1], 1.0F / (1.0F + std::exp(-2.0F)));
    EXPECT_EQ(values[2], 0.0F);
}

}  // namespace
}  // namespace sonavex
