// Token-and-duration decoding driven by the scripted fixture models: each
// encoder frame names the token, duration class and probability the joint
// network returns for it, so every decoding rule can be provoked exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/TdtDecoderV2.h"
#include "Sonavex/asr/TdtDecoderV3.h"
#include "platform/foundation/CancellationError.h"
#include "tests/fixtures/models/FixtureModels.h"

using namespace sonavex;
using platform::MLMultiArray;

namespace {

constexpr int kBlank = 8192;

struct Frame {
    int token = -1;  // -1: blank
    int bin = 0;
    float probability = 1.0f;
};

// A v3-layout encoder output [1, 1024, frames] whose rows 0..2 script the joint.
MLMultiArray encoderOutput(const std::vector<Frame>& frames) {
    MLMultiArray output({1, 1024, static_cast<std::int64_t>(frames.size())}, platform::MLMultiArrayDataType::float32);
    for (std::size_t t = 0; t < frames.size(); ++t) {
        const auto column = static_cast<std::int64_t>(t);
        output.setValue({0, 0, column}, frames[t].token < 0 ? 0.0 : frames[t].token + 1.0);
        output.setValue({0, 1, column}, frames[t].bin);
        output.setValue({0, 2, column}, frames[t].probability);
    }
    return output;
}

std::vector<Frame> silence(int count) {
    return std::vector<Frame>(static_cast<std::size_t>(count));
}

class TdtDecoder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const auto folder = wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3");
        decoderModel_ = std::make_unique<platform::MLModel>(platform::MLModel::load(folder / "Decoder.mlmodelc"));
        jointModel_ = std::make_unique<platform::MLModel>(platform::MLModel::load(folder / "JointDecision.mlmodelc"));
    }
    static void TearDownTestSuite() {
        decoderModel_.reset();
        jointModel_.reset();
    }

    TdtHypothesis decode(const std::vector<Frame>& frames, TdtDecoderState& state, bool isLastChunk = false,
                         int contextFrameAdjustment = 0, std::optional<int> actualFrames = std::nullopt,
                         int globalFrameOffset = 0) {
        const int count = static_cast<int>(frames.size());
        return TdtDecoderV3(config).decodeWithTimings(encoderOutput(frames), count, actualFrames.value_or(count),
                                                      *decoderModel_, *jointModel_, state, contextFrameAdjustment,
                                                      isLastChunk, globalFrameOffset);
    }

    ASRConfig config;
    static inline std::unique_ptr<platform::MLModel> decoderModel_;
    static inline std::unique_ptr<platform::MLModel> jointModel_;
};

}  // namespace

TEST_F(TdtDecoder, StartFrameFollowsTimeJumpAndContext) {
    // Every frame f says token 100 + f with duration 1, so the first emitted
    // frame is the start frame.
    std::vector<Frame> frames;
    for (int f = 0; f < 30; ++f) frames.push_back({100 + f, 1});
    struct Case {
        std::optional<int> timeJump;
        int adjustment;
        int expectedStart;
    };
    for (const Case& c : {Case{std::nullopt, 3, 3}, Case{2, 1, 3}, Case{-5, 1, 0}, Case{0, 0, 25}}) {
        TdtDecoderState state(2);
        state.timeJump = c.timeJump;
        const TdtHypothesis hypothesis = decode(frames, state, false, c.adjustment);
        ASSERT_FALSE(hypothesis.timestamps.empty());
        EXPECT_EQ(hypothesis.timestamps.front(), c.expectedStart) << "time jump " << c.timeJump.value_or(999);
        EXPECT_EQ(hypothesis.ySequence.front(), 100 + c.expectedStart);
    }
}

TEST_F(TdtDecoder, NothingToDecodeLeavesTheStateAlone) {
    TdtDecoderState state(2);
    state.timeJump = 7;
    EXPECT_TRUE(decode({{5, 1}}, state).ySequence.empty());                  // sequence length 1
    EXPECT_TRUE(decode({{5, 1}, {6, 1}, {7, 1}}, state).ySequence.empty());  // starts at 7 of 3 frames
    EXPECT_EQ(state.timeJump, 7);
    EXPECT_EQ(state.hiddenState.value(0), 0.0);  // no decoder ran
}

TEST_F(TdtDecoder, BlanksAndZeroDurationTokensAdvanceAsScripted) {
    // Frame 0: a blank of duration 0 still moves one frame. Frame 1: a token of
    // duration 0 stays, and its repeat on the same frame moves on. Frame 2: token 9.
    std::vector<Frame> frames = {{-1, 0}, {5, 0}, {9, 1}};
    frames.resize(6);
    TdtDecoderState state(2);
    const TdtHypothesis hypothesis = decode(frames, state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{5, 5, 9}));
    EXPECT_EQ(hypothesis.timestamps, (std::vector<int>{1, 1, 2}));
    EXPECT_EQ(hypothesis.tokenDurations, (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(hypothesis.lastToken, 9);
    EXPECT_EQ(state.lastToken, 9);
    // The prediction network ran once to prime and once per emitted token.
    EXPECT_EQ(state.hiddenState.value(0), 4.0);
    EXPECT_EQ(state.timeJump, 0);  // ran out of frames exactly at the end
}

TEST_F(TdtDecoder, SymbolLimitForcesTheNextFrame) {
    struct Case {
        int maxSymbolsPerStep;
        std::vector<Frame> frames;
        std::vector<int> tokens;
        std::vector<int> timestamps;
    };
    const std::vector<Case> cases = {
        // One symbol per step: every emission moves on by one more frame.
        {1, {{5, 0}, {6, 0}, {7, 1}, {8, 1}, {}, {}, {}, {}}, {5, 6, 7}, {0, 1, 2}},
        // Two: the second token on frame 0 reaches the limit and frame 1 is skipped.
        {2, {{5, 0}, {6, 1}, {7, 1}, {}, {}, {}}, {5, 5, 7}, {0, 0, 2}},
    };
    for (const Case& c : cases) {
        config.tdtConfig.maxSymbolsPerStep = c.maxSymbolsPerStep;
        TdtDecoderState state(2);
        const TdtHypothesis hypothesis = decode(c.frames, state);
        EXPECT_EQ(hypothesis.ySequence, c.tokens) << "limit " << c.maxSymbolsPerStep;
        EXPECT_EQ(hypothesis.timestamps, c.timestamps) << "limit " << c.maxSymbolsPerStep;
    }
}

TEST_F(TdtDecoder, TokenReachingTheEndOfTheWindowIsDropped) {
    // Ten encoder frames, six of real audio: frame 4 + 1 fits, frame 5 + 1 does not.
    std::vector<Frame> frames = {{}, {}, {}, {}, {40, 1}, {50, 1}, {60, 1}, {}, {}, {}};
    TdtDecoderState state(2);
    const TdtHypothesis hypothesis = decode(frames, state, false, 0, 6, 100);
    EXPECT_EQ(hypothesis.ySequence, std::vector<int>{40});
    EXPECT_EQ(hypothesis.timestamps, std::vector<int>{104});  // global frame
}

TEST_F(TdtDecoder, TokenLimitEndsTheMainLoopButNotTheFinalPass) {
    config.tdtConfig.maxTokensPerChunk = 2;
    std::vector<Frame> frames;
    for (int f = 0; f < 10; ++f) frames.push_back({10 + f, 1});
    TdtDecoderState state(2);
    TdtHypothesis hypothesis = decode(frames, state);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{10, 11}));
    EXPECT_EQ(state.timeJump, 3 - 10);  // stopped before the end

    TdtDecoderState last(2);
    config.tdtConfig.consecutiveBlankLimit = 1;
    // One symbol per step: each emission also skips a frame, and the single
    // final-pass attempt reads the frame where the main loop stopped.
    config.tdtConfig.maxSymbolsPerStep = 1;
    hypothesis = decode(frames, last, true);
    EXPECT_EQ(hypothesis.ySequence, (std::vector<int>{10, 12, 15}));
    EXPECT_EQ(hypothesis.timestamps.back(), 5);
    EXPECT_FALSE(last.timeJump);
    EXPECT_FALSE(last.predictorOutput);
}

TEST_F(TdtDecoder, FinalPassStopsAfterItsBlanksOrTries) {
    // Eight frames of real audio, all blank; the final pass looks at frame 8
    // (past the audio, a token), then 7 and 6 (blanks), and round again.
    std::vector<Frame> frames = silence(12);
    frames[8] = {42, 0, 0.5f};
    struct Case {
        int maxSymbolsPerStep;
        int consecutiveBlankLimit;
        std::size_t tokens;
    };
    for (const Case& c : {Case{10, 5, 4}, Case{10, 2, 1}, Case{10, 0, 0}, Case{4, 5, 2}, Case{0, 5, 0}}) {
        config.tdtConfig.maxSymbolsPerStep = c.maxSymbolsPerStep;
        config.tdtConfig.consecutiveBlankLimit = c.consecutiveBlankLimit;
        TdtDecoderState state(2);
        const TdtHypothesis hypothesis = decode(frames, state, true, 0, 8);
        EXPECT_EQ(hypothesis.ySequence.size(), c.tokens)
            << "tries " << c.maxSymbolsPerStep << " blank limit " << c.consecutiveBlankLimit;
        for (int timestamp : hypothesis.timestamps) EXPECT_EQ(timestamp, 7);
        EXPECT_FALSE(state.predictorOutput);
    }
}

TEST_F(TdtDecoder, SpecialTokensClearTheCachedDecoderOutput) {
    for (int token : {7883, 7952, 7948, 100}) {
        TdtDecoderState state(2);
        std::vector<Frame> frames = {{token, 1}, {}, {}};
        const TdtHypothesis hypothesis = decode(frames, state);
        EXPECT_EQ(hypothesis.ySequence, std::vector<int>{token});
        EXPECT_EQ(state.predictorOutput.has_value(), token == 100) << token;
        EXPECT_EQ(state.lastToken, token);
    }
}

TEST_F(TdtDecoder, OutOfRangeDurationClassFails) {
    TdtDecoderState state(2);
    try {
        (void)decode({{5, 5}, {}, {}}, state);
        FAIL() << "expected an error";
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "ASR processing failed: Duration bin index out of range: 5");
    }
    // A failure after an emission leaves the state's last token and time jump
    // as they were before the call.
    TdtDecoderState failed(2);
    failed.timeJump = -3;  // starts at frame 0
    EXPECT_THROW((void)decode({{5, 1}, {6, 5}, {}, {}}, failed), ASRError);
    EXPECT_FALSE(failed.lastToken);
    EXPECT_EQ(failed.timeJump, -3);
    EXPECT_THROW((void)TdtDecoderV3::mapDurationBin(-1, {0, 1}), ASRError);
    EXPECT_THROW((void)TdtDecoderV3::mapDurationBin(0, {}), ASRError);
    EXPECT_EQ(TdtDecoderV3::mapDurationBin(4, {0, 1, 2, 3, 4}), 4);
}

TEST_F(TdtDecoder, ConfidenceIsClampedToZeroAndOne) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<Frame> frames = {{5, 1, 1.7f}, {6, 1, nan}, {7, 1, -0.2f}, {8, 1, 0.4f}, {9, 1, infinity}, {}};
    TdtDecoderState state(2);
    const TdtHypothesis hypothesis = decode(frames, state);
    EXPECT_EQ(hypothesis.tokenConfidences, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.4f, 0.0f}));
    EXPECT_FLOAT_EQ(hypothesis.score, 1.4f);
}

TEST_F(TdtDecoder, CancellationEndsTheCall) {
    std::stop_source source;
    source.request_stop();
    TdtDecoderState state(2);
    std::vector<Frame> frames = {{5, 1}, {}, {}};
    EXPECT_THROW((void)TdtDecoderV3(config).decodeWithTimings(encoderOutput(frames), 3, 3, *decoderModel_, *jointModel_,
                                                              state, 0, false, 0, source.get_token()),
                 platform::CancellationError);
}

TEST(TdtDecoderV2, RewritesTheBlankAndStreamingDefaults) {
    ASRConfig config;
    config.streamingThreshold = 100;
    config.streamingEnabled = false;
    config.encoderHiddenSize = 512;
    const ASRConfig rewritten = TdtDecoderV2(config).config();
    EXPECT_EQ(rewritten.tdtConfig.blankId, 1024);
    EXPECT_TRUE(rewritten.streamingEnabled);
    EXPECT_EQ(rewritten.streamingThreshold, 480000);
    EXPECT_EQ(rewritten.encoderHiddenSize, 512);
    ASRConfig already = config;
    already.tdtConfig.blankId = 1024;
    EXPECT_EQ(TdtDecoderV2(already).config(), already);
}

TEST(TdtDecoderState, UpdateTakesOnlyTheOutputsPresent) {
    TdtDecoderState state(1);
    const MLMultiArray cell = state.cellState;
    const MLMultiArray hidden({1, 1, 640}, platform::MLMultiArrayDataType::float32);
    state.update(platform::MLDictionaryFeatureProvider{{"h_out", hidden}});
    EXPECT_EQ(state.hiddenState.dataPointer(), hidden.dataPointer());
    EXPECT_EQ(state.cellState.dataPointer(), cell.dataPointer());
    EXPECT_EQ(state.layers(), 1);
}
