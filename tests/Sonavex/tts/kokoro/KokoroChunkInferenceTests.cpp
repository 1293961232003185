#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroChunkInference.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"
#include "platform/dsp/HalfFloat.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"

namespace sonavex {
namespace {

namespace Kokoro = KokoroSynthesizer;
using Kokoro::TokenCapacities;
using Variant = ModelNames::TTS::Variant;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;

template <class Call>
std::string failureOf(Call call) {
    try {
        call();
    } catch (const TTSError& error) {
        return error.what();
    }
    return "no error";
}

class KokoroChunkInferenceTest : public ttstest::KokoroHubTest {
protected:
    void publish(const std::string& set) {
        ttstest::publishKokoro(hub, set);
        cache = std::make_shared<KokoroModelCache>();
    }
    std::shared_ptr<KokoroModelCache> cache;
};

TEST_F(KokoroChunkInferenceTest, CapacitiesAndVariantChoice) {
    publish("kokoro");
    const TokenCapacities found = Kokoro::withModelCache(cache, [] { return Kokoro::capacities(); });
    EXPECT_EQ(found, (TokenCapacities{124, 510}));
    EXPECT_EQ(Kokoro::withModelCache(cache, [] { return Kokoro::capacities(Variant::fiveSecond); }),
              (TokenCapacities{124, 124}));
    EXPECT_EQ(Kokoro::withModelCache(cache, [] { return Kokoro::tokenBudget(); }), 510);
    EXPECT_EQ(Kokoro::withModelCache(cache, [] { return Kokoro::tokenBudget(Variant::fiveSecond); }), 124);
    EXPECT_TRUE(failureOf([] { (void)Kokoro::capacities(); }).find("requires a model cache context") !=
                std::string::npos);

    LogCapture log("KokoroSynthesizer");
    EXPECT_EQ(Kokoro::selectVariant(71, std::nullopt, found), Variant::fiveSecond);
    EXPECT_EQ(Kokoro::selectVariant(72, std::nullopt, found), Variant::fifteenSecond);
    EXPECT_TRUE(log.contains(AppLogger::Level::notice,
                             "Promoting chunk to Kokoro 15s variant: token count 72 exceeds short threshold=71 "
                             "(short capacity=124, long capacity=510)"));
    EXPECT_EQ(failureOf([&] { (void)Kokoro::selectVariant(511, std::nullopt, found); }),
              "Processing failed: Chunk token count 511 exceeds supported capacities (short=124, long=510)");
    EXPECT_EQ(Kokoro::selectVariant(50, std::nullopt, {50, 510}), Variant::fiveSecond);
    EXPECT_EQ(Kokoro::selectVariant(51, std::nullopt, {50, 510}), Variant::fifteenSecond);
    EXPECT_EQ(Kokoro::selectVariant(124, Variant::fiveSecond, {124, 124}), Variant::fiveSecond);
    EXPECT_EQ(failureOf([] {
                  (void)Kokoro::selectVariant(125, Variant::fiveSecond, {124, 124});
              }),
              "Processing failed: Chunk token count 125 exceeds 5s capacity 124");
}

TEST_F(KokoroChunkInferenceTest, ChunkEntriesCarryIdsBetweenZerosAndTheirTemplate) {
    const Kokoro::Vocabulary vocabulary{{"h", 1}, {"ə", 2}, {" ", 16}};
    LogCapture log("KokoroSynthesizer");
    EXPECT_EQ(Kokoro::phonemesToInputIds({"Q", "Z"}, vocabulary), (std::vector<std::int32_t>{0, 0}));
    EXPECT_TRUE(log.contains(AppLogger::Level::warning, "Missing phoneme in vocab: 'Q'"));

    TextChunk chunk{{"he", "he"}, {"he", "he"}, {"h", "ə", " ", "h", "ə"}, 0.0f, 300, "he he"};
    const auto entries = Kokoro::buildChunkEntries({chunk, chunk}, vocabulary, std::nullopt, {124, 510});
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[1].inputIds, (std::vector<std::int32_t>{0, 1, 2, 16, 1, 2, 0}));
    const auto& info = entries[1].templateInfo;
    EXPECT_EQ(info.index, 1);
    EXPECT_EQ(info.wordCount, 2);
    EXPECT_EQ(info.pauseAfterMs, 300);
    EXPECT_EQ(info.tokenCount, 7);
    EXPECT_EQ(info.targetTokens, 124);
    EXPECT_EQ(info.variant, Variant::fiveSecond);
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Text split into 2 chunks"));
}

// Ten ids on both variants: the audio is whole (its predicted length is
// longer) and the 5 s guard leaves 2400 samples alone.
void speakBothVariants(const std::shared_ptr<KokoroModelCache>& cache) {
    for (const Variant variant : {Variant::fiveSecond, Variant::fifteenSecond}) {
        const std::int64_t target = variant == Variant::fiveSecond ? 124 : 510;
        const std::vector<std::int32_t> ids{0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
        const auto [samples, seconds] = Kokoro::withModelCache(cache, [&] {
            return Kokoro::synthesizeChunk(TextChunk{}, ids, variant, target, std::vector<float>(256, 0.1f));
        });
        EXPECT_EQ(samples.size(), 2400U);
        EXPECT_GE(seconds, 0.0);
    }
}

TEST_F(KokoroChunkInferenceTest, ModelWithoutNoiseInputGetsNone) {
    publish("kokoro-noiseless");
    speakBothVariants(cache);
    EXPECT_EQ(Kokoro::multiArrayPool().count({1, 120000, 9}, MLMultiArrayDataType::float16), 0U);
}

TEST_F(KokoroChunkInferenceTest, ModelWithNoiseInputAndThePoolAfterAFailure) {
    publish("kokoro");
    speakBothVariants(cache);

    // Token id 177 makes the scripted model fail; every array returns to the pool.
    auto& pool = Kokoro::multiArrayPool();
    const std::vector<std::int32_t> failing{0, 177, 0};
    EXPECT_THROW(Kokoro::withModelCache(cache,
                                        [&] {
                                            return Kokoro::synthesizeChunk(TextChunk{}, failing, Variant::fiveSecond,
                                                                           124, std::vector<float>(256, 0.1f));
                                        }),
                 std::exception);
    EXPECT_EQ(pool.count({1, 124}, MLMultiArrayDataType::int32), 2U);
    EXPECT_EQ(pool.count({1, 256}, MLMultiArrayDataType::float32), 1U);
    EXPECT_EQ(pool.count({1, 9}, MLMultiArrayDataType::float32), 1U);
    EXPECT_EQ(pool.count({1, 120000, 9}, MLMultiArrayDataType::float16), 1U);
    EXPECT_EQ(pool.count({1, 360000, 9}, MLMultiArrayDataType::float16), 1U);

    TextChunk words;
    words.words = {"a", "b"};
    EXPECT_EQ(failureOf([&] { (void)Kokoro::synthesizeChunk(words, {}, Variant::fiveSecond, 124, {}); }),
              "Processing failed: No input IDs generated for chunk: a b");
}

MLMultiArray arrayOf(std::vector<float> values) {
    MLMultiArray array({1, static_cast<std::int64_t>(values.size())}, MLMultiArrayDataType::float32);
    for (std::size_t i = 0; i < values.size(); ++i) array.setValue(static_cast<std::int64_t>(i), values[i]);
    return array;
}

TEST(KokoroChunkAudio, DurationsAndTheShortVariantGuardDecideTheLength) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::int64_t audio;
        std::optional<float> frames;
        Variant variant;
        std::int64_t kept;
    };
    const std::vector<Case> cases = {
        {200000, 100.4f, Variant::fifteenSecond, 60240},
        {200000, 0.0f, Variant::fifteenSecond, 200000},
        {200000, -3.0f, Variant::fifteenSecond, 200000},
        {200000, static_cast<float>(nan), Variant::fifteenSecond, 200000},
        {200000, std::numeric_limits<float>::infinity(), Variant::fifteenSecond, 200000},
        {200000, 1e30f, Variant::fifteenSecond, 200000},
        {2400, std::nullopt, Variant::fiveSecond, 2400},
        {2401, std::nullopt, Variant::fiveSecond, 1},
        {107999, std::nullopt, Variant::fiveSecond, 105599},
        {108000, std::nullopt, Variant::fiveSecond, 108000},
        {107999, std::nullopt, Variant::fifteenSecond, 107999},
    };
    for (const Case& c : cases) EXPECT_EQ(Kokoro::keptSampleCount(c.audio, c.frames, c.variant), c.kept) << c.audio;

    // The same cut through real outputs, and the audio read as Float32.
    platform::MLDictionaryFeatureProvider output{{"audio", arrayOf(std::vector<float>(200000, 0.25f))},
                                                 {"pred_dur", arrayOf({50.0f, 50.4f})}};
    LogCapture log("KokoroSynthesizer");
    EXPECT_EQ(Kokoro::extractChunkAudio(output, Variant::fifteenSecond).size(), 60240U);
    EXPECT_TRUE(log.contains(AppLogger::Level::warning, "Prediction produced constant signal (min=max=0.25)."));

    platform::MLDictionaryFeatureProvider noAudio{{"pred_dur", arrayOf({1.0f})}};
    EXPECT_EQ(failureOf([&] { (void)Kokoro::extractChunkAudio(noAudio, Variant::fiveSecond); }),
              "Processing failed: Failed to extract 'audio' output. Features: [\"pred_dur\"]");

    MLMultiArray wide({1, 3}, MLMultiArrayDataType::float64);
    wide.setValue(0, -0.5);
    wide.setValue(2, 0.75);
    platform::MLDictionaryFeatureProvider doubles{{"audio", wide}};
    EXPECT_EQ(Kokoro::extractChunkAudio(doubles, Variant::fiveSecond), (std::vector<float>{-0.5f, 0.0f, 0.75f}));
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Audio range: [-0.5000, 0.7500]"));
}

TEST(KokoroChunkAudio, IdsAreFittedToTheModelLengthWithTheirMask) {
    MLMultiArray ids({1, 124}, MLMultiArrayDataType::int32);
    MLMultiArray mask({1, 124}, MLMultiArrayDataType::int32);
    ids.reset(9);  // what a recycled array may still hold
    mask.reset(9);
    const std::vector<std::int32_t> ten{0, 1, 2, 3, 4, 5, 6, 7, 8, 0};
    Kokoro::fillTokenInputs(ten, ids, mask);
    std::vector<std::int32_t> seenIds(ids.data<std::int32_t>(), ids.data<std::int32_t>() + 124);
    std::vector<std::int32_t> seenMask(mask.data<std::int32_t>(), mask.data<std::int32_t>() + 124);
    std::vector<std::int32_t> expectedIds = ten;
    expectedIds.resize(124, 0);
    std::vector<std::int32_t> expectedMask(10, 1);
    expectedMask.resize(124, 0);
    EXPECT_EQ(seenIds, expectedIds);
    EXPECT_EQ(seenMask, expectedMask);

    std::vector<std::int32_t> many(130, 5);
    Kokoro::fillTokenInputs(many, ids, mask);
    EXPECT_EQ(ids.value(123), 5.0);
    EXPECT_EQ(mask.value(123), 1.0);
}

TEST(KokoroChunkAudio, SourceNoiseSpreadsOverTheClosedUnitRange) {
    std::vector<std::uint16_t> noise(90000);
    Kokoro::fillSourceNoise(noise.data(), noise.size());
    float low = 2.0f, high = -2.0f;
    for (const auto bits : noise) {
        const float value = platform::halfToFloat(bits);
        low = std::min(low, value);
        high = std::max(high, value);
    }
    EXPECT_GE(low, -1.0f);
    EXPECT_LE(high, 1.0f);
    EXPECT_LT(low, -0.99f);
    EXPECT_GT(high, 0.99f);
}

TEST(KokoroChunkAudio, SpeedChangeRepeatsOrDecimates) {
    const std::vector<float> samples{1, 2, 3, 4, 5, 6};
    EXPECT_EQ(Kokoro::adjustSamples(samples, 0.5f), (std::vector<float>{1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6}));
    EXPECT_EQ(Kokoro::adjustSamples(samples, 0.7f), samples);
    EXPECT_EQ(Kokoro::adjustSamples(samples, 0.05f).size(), 60U);
    EXPECT_EQ(Kokoro::adjustSamples(samples, 1.5f), samples);
    EXPECT_EQ(Kokoro::adjustSamples(samples, 2.9f), (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(Kokoro::adjustSamples(samples, 3.0f), (std::vector<float>{1, 4}));
    // Factors past the audio's length keep its first sample.
    for (const float huge : {6.0f, 7.5f, 1e30f, std::numeric_limits<float>::infinity()})
        EXPECT_EQ(Kokoro::adjustSamples(samples, huge), std::vector<float>{1}) << huge;
}

}  // namespace
}  // namespace sonavex
