// One window through the fixture models: alignment and padding, text with
// word marks turned into spaces, token timings, confidence, duplicate removal
// at window boundaries and the CTC head's cached output.
#include <gtest/gtest.h>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/AsrManager.h"
#include "platform/foundation/CancellationError.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"

using namespace sonavex;
using asrtest::loadFixtureSet;
using asrtest::scriptedSamples;
using wrenly_test::ScriptedFrame;

namespace {

AsrManager& boundManager(AsrModelVersion version = AsrModelVersion::v3) {
    static std::map<AsrModelVersion, std::unique_ptr<AsrManager>> managers;
    auto& manager = managers[version];
    if (!manager) {
        manager = std::make_unique<AsrManager>();
        manager->initialize(loadFixtureSet(version));
    }
    return *manager;
}

}  // namespace

TEST(Inference, SingleWindowGivesScriptedTextTimingsAndConfidence) {
    AsrManager& manager = boundManager();
    const std::vector<float> samples = scriptedSamples(16000, {{2, {5, 1, 0.9f}}, {4, {6, 2, 0.7f}}});
    const ASRResult result = manager.transcribe(samples, AudioSource::microphone);
    EXPECT_EQ(result.text, "w5 w6");
    EXPECT_NEAR(result.confidence, 0.8f, 1e-4);
    EXPECT_DOUBLE_EQ(result.duration, 1.0);
    ASSERT_TRUE(result.tokenTimings);
    ASSERT_EQ(result.tokenTimings->size(), 2u);
    const TokenTiming& first = result.tokenTimings->at(0);
    EXPECT_EQ(first.token, " w5");
    EXPECT_EQ(first.tokenId, 5);
    EXPECT_NEAR(first.startTime, 0.16, 1e-9);
    EXPECT_NEAR(first.endTime, 0.24, 1e-9);
    EXPECT_NEAR(first.confidence, 0.9f, 1e-4);
    EXPECT_NEAR(result.tokenTimings->at(1).startTime, 0.32, 1e-9);
    EXPECT_NEAR(result.tokenTimings->at(1).endTime, 0.48, 1e-9);  // two frames
    EXPECT_FALSE(result.performanceMetrics);
    EXPECT_FALSE(result.ctcDetectedTerms);

    // Both sources are primed again afterwards, whichever was used.
    EXPECT_EQ(manager.decoderState(AudioSource::system).hiddenState.value(0), 1.0);
    EXPECT_FALSE(manager.decoderState(AudioSource::microphone).lastToken);
}

TEST(Inference, SilenceGivesNoTokens) {
    const ASRResult result = boundManager().transcribe(std::vector<float>(32000), AudioSource::system);
    EXPECT_EQ(result.text, "");
    EXPECT_TRUE(result.tokenTimings && result.tokenTimings->empty());
    EXPECT_FLOAT_EQ(result.confidence, 0.1f);
}

TEST(Inference, ShortAudioIsRejected) {
    try {
        (void)boundManager().transcribe(std::vector<float>(15999), AudioSource::system);
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::invalidAudioData);
    }
}

TEST(Inference, WindowsAreFrameAlignedOnlyWithinTheWindow) {
    struct Case {
        std::size_t samples;
        int alignedLength;
        int encoderFrames;
    };
    for (const Case& c : {Case{16000, 16640, 13}, Case{25600, 25600, 20}, Case{239500, 239500, 188}}) {
        EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(c.samples), true).frameAlignedLength,
                  c.alignedLength);
        EXPECT_EQ(AsrManager::frameAlignedAudio(std::vector<float>(c.samples), false).frameAlignedLength,
                  static_cast<int>(c.samples));
        // The preprocessor's length follows the aligned count; the encoder reports its frames.
        const auto chunk = boundManager().transcribeChunk(std::vector<float>(c.samples), AudioSource::system, {}, true);
        EXPECT_EQ(chunk.encoderSequenceLength, c.encoderFrames) << c.samples;
    }
}

TEST(Inference, ConfidenceOfTokenLists) {
    AsrManager& manager = boundManager();
    EXPECT_FLOAT_EQ(manager.calculateConfidence(0, true, {}), 0.1f);
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, {}), 0.5f);
    const std::vector<float> one{0.5f};
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, one), 0.5f);
    const std::vector<float> high{1.3f, 1.3f};
    EXPECT_FLOAT_EQ(manager.calculateConfidence(2, false, high), 1.0f);
    const std::vector<float> low{0.02f};
    EXPECT_FLOAT_EQ(manager.calculateConfidence(1, false, low), 0.1f);
}

TEST(Inference, TokenTimingsFromFramesAndDurations) {
    AsrManager& manager = boundManager();
    const std::vector<float> confidences{0.5f, 0.6f, 0.7f};
    auto timings = manager.createTokenTimings(std::vector<int>{1, 2, 3}, std::vector<int>{0, 1, 5}, confidences, {});
    ASSERT_EQ(timings.size(), 3u);
    const double starts[] = {0.0, 0.08, 0.40};
    const double ends[] = {0.08, 0.40, 0.48};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(timings[i].startTime, starts[i], 1e-9);
        EXPECT_NEAR(timings[i].endTime, ends[i], 1e-9);
    }

    timings = manager.createTokenTimings(std::vector<int>{1, 2}, std::vector<int>{3, 4}, std::vector<float>{1, 1},
                                         std::vector<int>{2, 0});
    EXPECT_NEAR(timings[0].endTime, 0.40, 1e-9);
    EXPECT_NEAR(timings[1].endTime, 0.40, 1e-9);

    // Out-of-order frames are sorted with their tokens; unknown tokens get a placeholder.
    timings = manager.createTokenTimings(std::vector<int>{99999, 7}, std::vector<int>{5, 3},
                                         std::vector<float>{0.2f, 0.3f}, {});
    EXPECT_EQ(timings[0].token, " w7");
    EXPECT_EQ(timings[1].token, "token_99999");
    EXPECT_FLOAT_EQ(timings[1].confidence, 0.2f);
    EXPECT_TRUE(manager.createTokenTimings(std::vector<int>{1}, std::vector<int>{}, std::vector<float>{1}, {}).empty());
}

TEST(Inference, TextJoinsPiecesAndTurnsWordMarksIntoSpaces) {
    AsrModels models = loadFixtureSet(AsrModelVersion::v3);
    models.vocabulary = {{1, "\u2581hello"}, {2, "\u2581wor"}, {3, "ld"}, {4, ""}, {5, "\t"}};
    AsrManager manager;
    manager.initialize(models);
    EXPECT_EQ(manager.convertTokensToText(std::vector<int>{1, 2, 4, 3, 42}), "hello world");
    EXPECT_EQ(manager.convertTokensToText(std::vector<int>{5, 1, 5}), "hello");
    EXPECT_EQ(manager.convertTokensToText({}), "");
}

TEST(Inference, DuplicatesAtWindowBoundariesAreRemoved) {
    AsrManager& manager = boundManager();
    struct Case {
        std::vector<int> previous;
        std::vector<int> current;
        std::vector<int> expected;
        int removed;
    };
    const std::vector<Case> cases = {
        {{1, 2, 3, 4}, {3, 4, 9}, {9}, 2}, {{1, 2, 3}, {7, 2, 3, 9}, {9}, 3},       {{5}, {5, 6}, {5, 6}, 0},
        {{1, 7883}, {7883, 6}, {6}, 1},    {{1, 2, 7948}, {7948, 1, 2, 5}, {5}, 3},
    };
    for (const Case& c : cases) {
        const auto [tokens, removed] = manager.removeDuplicateTokenSequence(c.previous, c.current, 12);
        EXPECT_EQ(tokens, c.expected);
        EXPECT_EQ(removed, c.removed);
    }
}

TEST(Inference, ChunkOperationDropsRepeatedTokensWithTheirTimes) {
    AsrManager& manager = boundManager();
    const std::vector<float> samples =
        scriptedSamples(32000, {{1, {10, 1, 0.5f}}, {2, {11, 1, 0.6f}}, {3, {12, 1, 0.7f}}, {4, {13, 1, 0.8f}}});
    const auto chunk = manager.transcribeChunk(samples, AudioSource::microphone, {9, 10, 11}, false);
    EXPECT_EQ(chunk.tokens, (std::vector<int>{12, 13}));
    EXPECT_EQ(chunk.timestamps, (std::vector<int>{3, 4}));
    EXPECT_EQ(chunk.confidences, (std::vector<float>{0.7f, 0.8f}));
    manager.resetState();
}

TEST(Inference, EncoderInputsMissingFromBothProvidersFail) {
    const AsrModels models = loadFixtureSet(AsrModelVersion::v3);
    const platform::MLMultiArray value({1}, platform::MLMultiArrayDataType::int32);
    try {
        (void)AsrManager::prepareEncoderInput(*models.encoder,
                                              platform::MLDictionaryFeatureProvider{{"b", value}, {"a", value}},
                                              platform::MLDictionaryFeatureProvider{{"audio_length", value}});
        FAIL();
    } catch (const ASRError& error) {
        EXPECT_STREQ(error.what(),
                     "ASR processing failed: Missing required encoder input: mel. Available inputs: a, b, "
                     "fallback inputs: audio_length");
    }
}

TEST(Inference, CtcHeadRunsOnlyForAWholeAudioWindow) {
    AsrManager& fused = boundManager(AsrModelVersion::tdtCtc110m);
    const std::vector<float> samples = scriptedSamples(16000, {{2, {5, 1, 0.9f}}});
    EXPECT_EQ(fused.transcribe(samples, AudioSource::system).text, "w5");
    const auto logits = fused.getCachedCtcRawLogits();
    ASSERT_TRUE(logits);
    EXPECT_EQ(logits->first.size(), 13u);  // the encoder's valid frames
    EXPECT_EQ(logits->first[2].size(), 1025u);
    EXPECT_FLOAT_EQ(logits->first[2][5], 10.0f);
    EXPECT_DOUBLE_EQ(logits->second, 0.04);

    // Chunked audio never runs it, and a reset drops what was cached.
    EXPECT_EQ(fused.transcribe(std::vector<float>(240001), AudioSource::system).text, "");
    EXPECT_FALSE(fused.hasCachedCtcLogits());
    (void)fused.transcribe(samples, AudioSource::system);
    fused.resetState();
    EXPECT_FALSE(fused.getCachedCtcRawLogits());

    // A set without a head clears the cache at every inference.
    (void)boundManager().transcribe(samples, AudioSource::system);
    EXPECT_FALSE(boundManager().hasCachedCtcLogits());
}

TEST(Inference, CancelledBeforeThePreprocessorRuns) {
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)boundManager().transcribe(std::vector<float>(16000), AudioSource::system, stop.get_token()),
                 platform::CancellationError);
}

TEST(Inference, SmallerModelVersionsDecodeWithTheirOwnBlank) {
    const std::vector<float> samples = scriptedSamples(16000, {{1, {1000, 1, 1.0f}}, {3, {8, 0, 1.0f}}});
    for (AsrModelVersion version : {AsrModelVersion::v2, AsrModelVersion::tdtCtc110m}) {
        EXPECT_EQ(boundManager(version).transcribe(samples, AudioSource::system).text, "w1000 w8 w8")
            << toString(version);
    }
}
