#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

#include "Sonavex/diarization/sortformer/SortformerConfig.h"
#include "Sonavex/diarization/sortformer/SortformerError.h"
#include "Sonavex/diarization/sortformer/SortformerStreamingState.h"

namespace sonavex {
namespace {

using ModelNames::Sortformer::Variant;

SortformerConfig make(std::int64_t chunkLen, std::int64_t fifoLen, std::int64_t spkcacheLen, std::int64_t period,
                      std::int64_t silenceFrames = 3) {
    return SortformerConfig(Variant::fastV2_1, chunkLen, 1, 7, fifoLen, spkcacheLen, period, 0.2F, silenceFrames, 0.25F,
                            0.05F, 0.75F, 1.5F, 0.5F, false);
}

TEST(SortformerConfig, InitializerAdjustsChunkCacheAndPeriod) {
    struct Case {
        std::int64_t chunkLen, fifoLen, spkcacheLen, period;
        std::int64_t wantChunk, wantCache, wantPeriod;
    };
    const Case cases[] = {
        {0, 40, 188, 31, 1, 188, 31},  {-5, 40, 188, 31, 1, 188, 31}, {6, 40, 10, 31, 6, 16, 31},
        {6, 40, 188, 100, 6, 188, 46}, {6, 40, 188, 2, 6, 188, 6},    {0, 40, 188, 0, 1, 188, 1},
    };
    for (const Case& c : cases) {
        const SortformerConfig config = make(c.chunkLen, c.fifoLen, c.spkcacheLen, c.period);
        EXPECT_EQ(config.chunkLen, c.wantChunk) << c.chunkLen;
        EXPECT_EQ(config.spkcacheLen, c.wantCache) << c.spkcacheLen;
        EXPECT_EQ(config.spkcacheUpdatePeriod, c.wantPeriod) << c.period;
    }
    const SortformerConfig custom(std::nullopt, 3, 2, 4, 10, 50, 7, 0.3F, 2, 0.4F, 0.1F, 0.5F, 1.0F, 0.25F, true);
    EXPECT_FALSE(custom.modelVariant);
    EXPECT_EQ(custom.chunkMelFrames(), 72);
    EXPECT_EQ(custom.coreFrames(), 24);
    EXPECT_FLOAT_EQ(custom.silenceThreshold, 0.3F);
    EXPECT_FLOAT_EQ(custom.minPosScoresRate, 0.25F);
    EXPECT_TRUE(custom.debugMode);
    EXPECT_EQ(custom.numSpeakers, 4);
    EXPECT_EQ(custom.maxIndex, 99999);
}

TEST(SortformerConfig, SizesThatOverflowAreRefused) {
    constexpr auto huge = std::numeric_limits<std::int64_t>::max();
    EXPECT_THROW(make(huge, 40, 188, 31), std::invalid_argument);
    EXPECT_THROW(make(6, huge, 188, 31), std::invalid_argument);
    EXPECT_THROW(make(6, 40, huge / 2, 31), std::invalid_argument);
    EXPECT_THROW(make(6, 40, 188, 31, huge), std::invalid_argument);
}

TEST(SortformerConfig, PresetsAndCompatibility) {
    EXPECT_EQ(SortformerConfig::defaultConfig(), SortformerConfig::fastV2_1());
    for (const SortformerConfig* preset :
         {&SortformerConfig::defaultConfig(), &SortformerConfig::fastV2(), &SortformerConfig::fastV2_1(),
          &SortformerConfig::balancedV2(), &SortformerConfig::balancedV2_1(), &SortformerConfig::highContextV2(),
          &SortformerConfig::highContextV2_1()}) {
        EXPECT_EQ(preset->frameDurationSeconds(), 0.08F);
        EXPECT_FLOAT_EQ(preset->silenceThreshold, 0.2F);
        EXPECT_EQ(preset->spkcacheSilFramesPerSpk, 3);
    }
    EXPECT_EQ(SortformerConfig::highContextV2().chunkMelFrames(), 3048);
    EXPECT_EQ(SortformerConfig::fastV2().chunkMelFrames(), 112);
    EXPECT_EQ(SortformerConfig::fastV2().coreFrames(), 48);

    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::balancedV2()));
    EXPECT_TRUE(SortformerConfig::fastV2().isCompatible(SortformerConfig::fastV2_1()));
    EXPECT_FALSE(SortformerConfig::fastV2().isCompatible(SortformerConfig::highContextV2()));
    SortformerConfig quieter = SortformerConfig::defaultConfig();
    quieter.silenceThreshold = 0.5F;
    EXPECT_TRUE(quieter.isCompatible(SortformerConfig::defaultConfig()));
    SortformerConfig overflowing = SortformerConfig::defaultConfig();
    overflowing.chunkLen = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(overflowing.isCompatible(overflowing));
}

TEST(SortformerStreamingState, StartsEmptyWithRoomAndCleansUpToNothing) {
    const SortformerConfig& config = SortformerConfig::defaultConfig();
    SortformerStreamingState state(config);
    EXPECT_TRUE(state.spkcache.empty());
    EXPECT_GE(state.spkcache.capacity(), static_cast<std::size_t>((188 + 31) * 512));
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_GE(state.fifo.capacity(), static_cast<std::size_t>((40 + 6) * 512));
    EXPECT_EQ(state.meanSilenceEmbedding, std::vector<float>(512, 0.0F));
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_FALSE(state.fifoPreds);

    state.fifo.assign(512, 1.0F);
    state.fifoLength = 1;
    state.fifoPreds = std::vector<float>(4, 0.5F);
    state.spkcachePreds = std::vector<float>(4, 0.5F);
    state.silenceFrameCount = 3;
    state.cleanup();
    EXPECT_TRUE(state.meanSilenceEmbedding.empty());
    EXPECT_TRUE(state.fifo.empty());
    EXPECT_EQ(state.fifoLength, 0);
    EXPECT_FALSE(state.fifoPreds);
    EXPECT_FALSE(state.spkcachePreds);
    EXPECT_EQ(state.silenceFrameCount, 0);
}

TEST(StreamingUpdateResult, CountsWholeFrames) {
    const StreamingUpdateResult result(std::vector<float>(8), std::vector<float>(14), 4);
    EXPECT_EQ(result.confirmedFrameCount(), 2);
    EXPECT_EQ(result.tentativeFrameCount(), 3);
    EXPECT_EQ(StreamingUpdateResult({1.0F}, {}, 0).confirmedFrameCount(), 0);
}

TEST(SortformerError, Descriptions) {
    const std::pair<SortformerError, std::string> cases[] = {
        {SortformerError::modelLoadFailed("x"), "Failed to load Sortformer model: x"},
        {SortformerError::preprocessorFailed("x"), "Preprocessor failed: x"},
        {SortformerError::inferenceFailed("x"), "Inference failed: x"},
        {SortformerError::invalidState("x"), "Invalid state: x"},
        {SortformerError::configurationError("x"), "Configuration error: x"},
        {SortformerError::insufficientChunkLength("x"), "Insufficient chunk length: x"},
        {SortformerError::insufficientPredsLength("x"), "Insufficient preds length: x"},
        {SortformerError::notInitialized(), "Sortformer diarizer not initialized. Call initialize() first."},
        {SortformerError::invalidAudioData(), "Invalid audio data provided."},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        EXPECT_STREQ(error.what(), text.c_str());
    }
    EXPECT_EQ(SortformerError::invalidState("x").kind(), SortformerError::Kind::invalidState);
}

}  // namespace
}  // namespace sonavex
