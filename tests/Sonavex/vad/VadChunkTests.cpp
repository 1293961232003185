// One chunk through the voice-activity model: fitting chunks to 4096 samples,
// carrying state and context, the threshold, output lookup and the failures.
#include <gtest/gtest.h>

#include <algorithm>

#include "Sonavex/vad/VadManager.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/vad/VadTestSupport.h"

using namespace sonavex;
using namespace vadtest;

namespace {

std::vector<float> repeated(float value, std::size_t count) {
    return std::vector<float>(count, value);
}

// Everything but the time spent.
void expectSameResult(const VadResult& actual, const VadResult& expected) {
    EXPECT_EQ(actual.probability, expected.probability);
    EXPECT_EQ(actual.isVoiceActive, expected.isVoiceActive);
    EXPECT_EQ(actual.outputState, expected.outputState);
}

}  // namespace

TEST(VadChunk, SplitsArraysIntoChunksAndExtendsTheLastWithItsFinalSample) {
    VadManager manager(VadConfig::defaultConfig(), fixtureModel());
    std::vector<float> samples(4097, 0.0f);
    for (std::size_t i = 0; i < 4096; ++i) samples[i] = static_cast<float>(i % 64) / 256.0f;
    samples[4096] = 0.4f;

    const std::vector<VadResult> results = manager.processAudioSamples(samples);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FLOAT_EQ(results[0].probability, 63.0f / 256.0f);
    // The second chunk is the last sample 4096 times.
    EXPECT_FLOAT_EQ(results[1].probability, 0.4f);
    EXPECT_EQ(results[1].outputState.context, repeated(0.4f, 64));
    // The model saw the first chunk's last 64 samples as the second one's context,
    // and a state that had been through one chunk already.
    const std::vector<float> firstTail(samples.begin() + 4032, samples.begin() + 4096);
    EXPECT_EQ(results[0].outputState.context, firstTail);
    EXPECT_TRUE(std::equal(firstTail.begin(), firstTail.end(), results[1].outputState.cellState.begin()));
    EXPECT_EQ(results[1].outputState.hiddenState, repeated(2.0f, 128));
    for (const VadResult& result : results) EXPECT_NE(result.outputState, VadState::initial());

    const std::vector<VadResult> short100 = manager.process(std::vector<float>(100, -0.25f));
    ASSERT_EQ(short100.size(), 1u);
    EXPECT_FLOAT_EQ(short100[0].probability, 0.25f);
    EXPECT_EQ(short100[0].outputState.context, repeated(-0.25f, 64));
    EXPECT_TRUE(manager.processAudioSamples({}).empty());
}

TEST(VadChunk, UsesTheFirst4096SamplesOfALongChunkAndTheInitialStateWhenNoneIsGiven) {
    VadManager manager(VadConfig::defaultConfig(), fixtureModel());
    std::vector<float> chunk(5000, 0.1f);
    chunk[4500] = 0.9f;
    for (std::size_t i = 4032; i < 4096; ++i) chunk[i] = 0.2f;

    const VadResult withoutState = manager.processChunk(chunk);
    EXPECT_FLOAT_EQ(withoutState.probability, 0.2f);
    EXPECT_EQ(withoutState.outputState.context, repeated(0.2f, 64));
    expectSameResult(manager.processChunk(chunk, VadState::initial()), withoutState);
    EXPECT_EQ(withoutState.outputState.hiddenState, repeated(1.0f, 128));

    const VadResult empty = manager.processChunk({});
    EXPECT_EQ(empty.probability, 0.0f);
    EXPECT_EQ(empty.outputState.context, repeated(0.0f, 64));
}

TEST(VadChunk, AProbabilityEqualToTheThresholdCountsAsVoice) {
    VadManager manager(configWithThreshold(0.85f), fixtureModel());
    const std::vector<std::pair<float, bool>> cases = {{0.85f, true}, {0.8499999f, false}, {1.0f, true}, {0.0f, false}};
    for (const auto& [peak, voiced] : cases) {
        const VadResult result = manager.processChunk(chunkWithPeak(peak));
        EXPECT_EQ(result.probability, peak);
        EXPECT_EQ(result.isVoiceActive, voiced) << peak;
    }
}

TEST(VadChunk, FindsOutputsByPartialNameWhenNoneHasTheExactName) {
    VadManager exact(VadConfig::defaultConfig(), fixtureModel());
    VadManager partial(VadConfig::defaultConfig(), fixtureModel("silero-vad-partial-names"));
    const std::vector<float> samples = scriptedAudio({0.3f, 0.9f, 0.1f});
    const std::vector<VadResult> expected = exact.processAudioSamples(samples);
    const std::vector<VadResult> actual = partial.processAudioSamples(samples);
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t k = 0; k < actual.size(); ++k) expectSameResult(actual[k], expected[k]);
}

TEST(VadChunk, AMissingOutputFailsTheChunkWithTheWrappedText) {
    VadManager manager(VadConfig::defaultConfig(), fixtureModel("silero-vad-missing-output"));
    LogCapture log("VadManager");
    try {
        (void)manager.processAudioSamples(scriptedAudio({0.9f, 0.9f}));
        FAIL() << "expected a failure";
    } catch (const VadError& error) {
        EXPECT_EQ(error.kind(), VadError::Kind::modelProcessingFailed);
        EXPECT_EQ(error.detail(), "Model processing failed: No VAD output");
        EXPECT_STREQ(error.what(), "Model processing failed: Model processing failed: No VAD output");
    }
    const std::vector<LogCapture::Line> expected = {
        {"VadManager", AppLogger::Level::error, "No vad output found"},
        {"VadManager", AppLogger::Level::error, "Model processing failed: Model processing failed: No VAD output"},
    };
    EXPECT_EQ(log.lines(), expected);
}

TEST(VadChunk, WithoutAModelEveryChunkOperationFailsAsNotInitialized) {
    VadManager manager(VadConfig::defaultConfig(), std::nullopt);
    EXPECT_FALSE(manager.isAvailable());
    const std::vector<float> samples = scriptedAudio({0.9f});
    const std::vector<std::function<void()>> calls = {
        [&] { (void)manager.processChunk(samples); },
        [&] { (void)manager.processAudioSamples(samples); },
        [&] { (void)manager.process(std::span<const float>(samples)); },
        [&] { (void)manager.segmentSpeech(std::span<const float>(samples)); },
        [&] { (void)manager.segmentSpeechAudio(samples); },
        [&] { (void)manager.processStreamingChunk(samples, manager.makeStreamState()); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "expected a failure";
        } catch (const VadError& error) {
            EXPECT_EQ(error.kind(), VadError::Kind::notInitialized);
            EXPECT_STREQ(error.what(), "VAD system not initialized");
        }
    }
}

TEST(VadError, CarriesItsDescriptions) {
    EXPECT_STREQ(VadError::modelProcessingFailed("x").what(), "Model processing failed: x");
    EXPECT_STREQ(VadError::notInitialized().what(), "VAD system not initialized");
    EXPECT_STREQ(VadError::modelLoadingFailed().what(), "Failed to load VAD model");
}
