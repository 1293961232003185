// The greedy decoder on the scripted prediction and joint networks: each
// encoder frame lists the joint network's answers (see eou_streaming.py).
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/streaming/RnntDecoder.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/streaming/StreamingTestSupport.h"

using platform::MLModel;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using sonavex::DecodeResult;
using sonavex::RnntDecoder;

namespace {

constexpr std::int64_t width = 512;
constexpr int blank = 1026;
constexpr int eou = 1024;
using Frames = std::vector<std::vector<int>>;

// [1, 512, T] with the answers of frame t in channels 0 to 2 as token + 1;
// with `timeMajor` the same values in memory laid out [1, T, 512].
MLMultiArray encoderOutput(const Frames& frames, bool timeMajor = false) {
    const auto count = static_cast<std::int64_t>(frames.size());
    auto memory = std::make_shared<std::vector<float>>(static_cast<std::size_t>(width * count), 0.0f);
    const std::vector<std::int64_t> strides = timeMajor ? std::vector<std::int64_t>{count * width, 1, width}
                                                        : std::vector<std::int64_t>{count * width, count, 1};
    MLMultiArray array(memory->data(), {1, width, count}, MLMultiArrayDataType::float32, strides, memory);
    for (std::int64_t t = 0; t < count; ++t) {
        const auto& answers = frames[static_cast<std::size_t>(t)];
        for (std::size_t i = 0; i < answers.size(); ++i)
            array.setValue({0, static_cast<std::int64_t>(i), t}, answers[i] == blank ? 0.0 : answers[i] + 1.0);
    }
    return array;
}

RnntDecoder decoderWith(const char* predictionNetwork = nullptr) {
    const auto folder = streamingtest::eouModelFolder();
    const auto prediction =
        predictionNetwork ? streamingtest::eouCasesFolder() / predictionNetwork : folder / "decoder.mlmodelc";
    return RnntDecoder(MLModel::load(prediction), MLModel::load(folder / "joint_decision.mlmodelc"));
}

std::vector<float> stateOf(const MLMultiArray& array) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array[i]));
    return values;
}

}  // namespace

TEST(RnntDecoder, DecodesFramesGreedilyWithTheEndOfUtteranceStop) {
    struct Case {
        const char* name;
        Frames frames;
        std::int64_t skipFrames;
        std::optional<std::int64_t> limit;
        DecodeResult expected;
        int lastToken;
        float adoptedSteps;  // the scripted network's h counts the steps whose state was kept
    };
    const std::vector<Case> cases{
        {"a limit past T decodes T frames", {{5}, {6}, {7}}, 0, 10, {{5, 6, 7}, false}, 7, 3},
        {"no limit decodes every frame", {{5}, {6}}, 0, std::nullopt, {{5, 6}, false}, 6, 2},
        {"a limit of 0 runs nothing", {{5}}, 0, 0, {{}, false}, blank, 0},
        {"skipping to the end frame runs nothing", {{5}, {6}}, 2, 4, {{}, false}, blank, 0},
        {"frames before skipFrames are left out", {{5}, {6}}, 1, 4, {{6}, false}, 6, 1},
        {"the limit cuts the frames", {{5}, {6}, {7}}, 0, 2, {{5, 6}, false}, 6, 2},
        {"end of utterance on the first step", {{eou}, {5}}, 0, 4, {{}, true}, blank, 0},
        {"end of utterance keeps earlier tokens", {{5}, {eou}, {6}}, 0, 4, {{5}, true}, 5, 1},
        // Two symbols at most: the third answer is never asked for, and the next
        // frame starts from the second token (6 is found, so 9 follows).
        {"two tokens then the next frame", {{5, 6, 7}, {6, 9}}, 0, 4, {{5, 6, 9}, false}, 9, 3},
        {"a blank frame adds nothing", {{5}, {blank}, {6}}, 0, 4, {{5, 6}, false}, 6, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RnntDecoder decoder = decoderWith();
        EXPECT_EQ(decoder.decodeWithEOU(encoderOutput(c.frames), 0, c.skipFrames, c.limit), c.expected);
        EXPECT_EQ(decoder.lastToken(), c.lastToken);
        EXPECT_EQ(decoder.hState()[0], c.adoptedSteps);
    }
}

TEST(RnntDecoder, BlanksAndEndOfUtteranceLeaveTheStateAlone) {
    RnntDecoder decoder = decoderWith();
    ASSERT_EQ(decoder.decode(encoderOutput({{5, 6}}), 0, 0, 4), (std::vector<std::int64_t>{5, 6}));
    const auto h = stateOf(decoder.hState());
    const auto c = stateOf(decoder.cState());
    // The state adopted with 6 is the step's output, whose input was the token before it.
    EXPECT_EQ(c[0], 5.0f);
    EXPECT_TRUE(decoder.decodeWithEOU(encoderOutput({{blank}, {blank}}), 0, 0, 4).tokenIds.empty());
    EXPECT_TRUE(decoder.decodeWithEOU(encoderOutput({{eou}}), 0, 0, 4).eouDetected);
    EXPECT_EQ(decoder.lastToken(), 6);
    EXPECT_EQ(stateOf(decoder.hState()), h);
    EXPECT_EQ(stateOf(decoder.cState()), c);

    // The state carries into the next call until reset: 6 is the last token, so 9 follows.
    EXPECT_EQ(decoder.decode(encoderOutput({{6, 9}}), 0, 0, 4), (std::vector<std::int64_t>{9}));
    decoder.resetState();
    EXPECT_EQ(decoder.lastToken(), blank);
    EXPECT_EQ(stateOf(decoder.hState()), std::vector<float>(640, 0.0f));
    EXPECT_EQ(decoder.decode(encoderOutput({{6, 9}}), 0, 0, 4), (std::vector<std::int64_t>{6, 9}));
}

TEST(RnntDecoder, ReadsFramesThroughStridesAndSlicesTheLastPredictionStep) {
    RnntDecoder timeMajor = decoderWith();
    EXPECT_EQ(timeMajor.decode(encoderOutput({{5}, {6, 7}, {8}}, true), 0, 0, 4),
              (std::vector<std::int64_t>{5, 6, 7, 8}));

    // Only the last of three prediction steps is free of the joint's 777 marker.
    RnntDecoder threeSteps = decoderWith("decoder_three_steps.mlmodelc");
    EXPECT_EQ(threeSteps.decode(encoderOutput({{5}, {6, 7}}), 0, 0, 4), (std::vector<std::int64_t>{5, 6, 7}));
}

TEST(RnntDecoder, RefusesEncoderOutputsOfAnotherRank) {
    RnntDecoder decoder = decoderWith();
    for (const auto& shape : {std::vector<std::int64_t>{512, 4}, std::vector<std::int64_t>{0, 512, 4}}) {
        const MLMultiArray wrong(shape, MLMultiArrayDataType::float32);
        EXPECT_THROW((void)decoder.decodeWithEOU(wrong, 0, 0, 4), sonavex::ASRError);
    }
    // A frame of another width reaches the joint network, which refuses it.
    const MLMultiArray narrow({1, 100, 2}, MLMultiArrayDataType::float32);
    EXPECT_THROW((void)decoder.decodeWithEOU(narrow, 0, 0, 4), platform::MLError);
}
