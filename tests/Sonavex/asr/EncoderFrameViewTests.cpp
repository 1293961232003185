// Encoder frames and decoder projections read across layouts and copied into
// the joint network's step arrays, with the exact texts of every refusal.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/asr/DecoderProjectionLayout.h"
#include "Sonavex/asr/EncoderFrameView.h"
#include "Sonavex/shared/ANEMemoryUtils.h"

using namespace sonavex;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

namespace {

// An encoder output whose element (frame t, hidden h) is t * 10000 + h.
MLMultiArray encoderOutput(std::int64_t hidden, std::int64_t frames, bool hiddenFirst) {
    const MLMultiArray array(hiddenFirst ? Shape{1, hidden, frames} : Shape{1, frames, hidden},
                             MLMultiArrayDataType::float32);
    for (std::int64_t t = 0; t < frames; ++t) {
        for (std::int64_t h = 0; h < hidden; ++h) {
            array.setValue(hiddenFirst ? std::initializer_list<std::int64_t>{0, h, t}
                                       : std::initializer_list<std::int64_t>{0, t, h},
                           static_cast<double>(t * 10000 + h));
        }
    }
    return array;
}

std::string processingMessage(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASRError& error) {
        EXPECT_EQ(error.kind(), ASRError::Kind::processingFailed);
        EXPECT_EQ(std::string(error.what()), "ASR processing failed: " + error.message());
        return error.message();
    }
    ADD_FAILURE() << "no ASRError";
    return {};
}

}  // namespace

TEST(EncoderFrameView, FindsTheHiddenAxisInEitherLayout) {
    const EncoderFrameView hiddenFirst(encoderOutput(1024, 188, true), 120, 1024);
    EXPECT_EQ(hiddenFirst.count(), 120);
    EXPECT_EQ(hiddenFirst.hiddenAxis(), 1);
    EXPECT_EQ(hiddenFirst.timeAxis(), 2);
    const EncoderFrameView timeFirst(encoderOutput(1024, 188, false), 500, 1024);
    EXPECT_EQ(timeFirst.count(), 188);
    EXPECT_EQ(timeFirst.hiddenAxis(), 2);
    EXPECT_EQ(timeFirst.timeStride(), 1024);

    // Copies of frame 7 from both layouts agree; an aligned step array spreads them by 16.
    std::vector<float> fromHiddenFirst(1024), fromTimeFirst(1024);
    hiddenFirst.copyFrame(7, fromHiddenFirst.data(), 1);
    timeFirst.copyFrame(7, fromTimeFirst.data(), 1);
    EXPECT_EQ(fromHiddenFirst, fromTimeFirst);
    EXPECT_EQ(fromHiddenFirst[5], 70005.0f);
    const MLMultiArray step = ANEMemoryUtils::createAlignedArray({1, 1024, 1}, MLMultiArrayDataType::float32, true);
    ASSERT_EQ(step.strides()[1], 16);
    hiddenFirst.copyFrame(3, step.data<float>(), step.strides()[1]);
    EXPECT_EQ(step.data<float>()[16 * 9], 30009.0f);
    EXPECT_EQ(step.value({0, 1023, 0}), 31023.0);
}

TEST(EncoderFrameView, RefusesLayoutsItCannotRead) {
    struct Case {
        Shape shape;
        MLMultiArrayDataType type;
        std::int64_t validLength;
        std::string message;
    };
    const std::vector<Case> cases{
        {{1, 1024}, MLMultiArrayDataType::float32, 10, "Invalid encoder output shape: [1, 1024]"},
        {{2, 1024, 10}, MLMultiArrayDataType::float32, 10, "Unsupported batch dimension: 2"},
        {{1, 512, 188},
         MLMultiArrayDataType::float32,
         10,
         "Encoder hidden size mismatch: [1, 512, 188], expected 1024"},
        {{1, 1024, 188}, MLMultiArrayDataType::float32, 0, "Encoder output has no frames"},
        {{1, 1024, 4}, MLMultiArrayDataType::float16, 4, "Unsupported encoder output type: Float16"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processingMessage([&] { EncoderFrameView(MLMultiArray(c.shape, c.type), c.validLength, 1024); }),
                  c.message);
    }
    const EncoderFrameView view(encoderOutput(16, 5, true), 3, 16);
    std::vector<float> frame(16);
    EXPECT_EQ(processingMessage([&] { view.copyFrame(-1, frame.data(), 1); }), "Encoder frame index out of range: -1");
    EXPECT_EQ(processingMessage([&] { view.copyFrame(3, frame.data(), 1); }), "Encoder frame index out of range: 3");
    EXPECT_EQ(processingMessage([&] { view.copyFrame(0, frame.data(), std::int64_t{1} << 33); }),
              "Destination stride exceeds supported range");

    std::vector<float> broadcast(4, 2.0f);
    const EncoderFrameView zeroStride(
        MLMultiArray(broadcast.data(), {1, 16, 4}, MLMultiArrayDataType::float32, {64, 0, 1}), 4, 16);
    EXPECT_EQ(processingMessage([&] { zeroStride.copyFrame(0, frame.data(), 1); }), "Invalid hidden stride: 0");
}

TEST(DecoderProjection, BothLayoutsNormaliseToTheSameStep) {
    const MLMultiArray column({1, 640, 1}, MLMultiArrayDataType::float32);
    const MLMultiArray row({1, 1, 640}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 640; ++i) {
        column.setValue(i, static_cast<double>(i) * 0.5);
        row.setValue(i, static_cast<double>(i) * 0.5);
    }
    const MLMultiArray fromColumn = normalizeDecoderProjection(column);
    EXPECT_EQ(fromColumn.shape(), (Shape{1, 640, 1}));
    const MLMultiArray prepared = ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
    const MLMultiArray fromRow = normalizeDecoderProjection(row, prepared);
    EXPECT_EQ(fromRow.dataPointer(), prepared.dataPointer());
    for (std::int64_t i = 0; i < 640; ++i) {
        ASSERT_EQ(fromColumn[i], static_cast<double>(i) * 0.5);
        ASSERT_EQ(fromRow[i], static_cast<double>(i) * 0.5);
    }
    // A hidden stride that reaches past the projection's element count is refused.
    std::vector<float> interleaved(1280);
    for (std::size_t i = 0; i < interleaved.size(); ++i) interleaved[i] = static_cast<float>(i);
    const MLMultiArray strided(interleaved.data(), {1, 1, 640}, MLMultiArrayDataType::float32, {1280, 1280, 2});
    EXPECT_EQ(processingMessage([&] { (void)normalizeDecoderProjection(strided); }),
              "Decoder projection stride exceeds buffer bounds");
}

TEST(DecoderProjection, RefusesProjectionsAndDestinationsOfOtherShapes) {
    struct Case {
        Shape shape;
        MLMultiArrayDataType type;
        std::string message;
    };
    const std::vector<Case> cases{
        {{640}, MLMultiArrayDataType::float32, "Invalid decoder projection rank: [640]"},
        {{2, 640, 1}, MLMultiArrayDataType::float32, "Unsupported decoder batch dimension: 2"},
        {{1, 640, 1}, MLMultiArrayDataType::float16, "Unsupported decoder projection type: Float16"},
        {{1, 320, 2}, MLMultiArrayDataType::float32, "Decoder projection hidden size mismatch: [1, 320, 2]"},
        {{1, 640, 2}, MLMultiArrayDataType::float32, "Decoder projection time axis must be 1: [1, 640, 2]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(processingMessage([&] { (void)normalizeDecoderProjection(MLMultiArray(c.shape, c.type)); }),
                  c.message);
    }
    const MLMultiArray projection({1, 640, 1}, MLMultiArrayDataType::float32);
    EXPECT_EQ(
        processingMessage([&] {
            (void)normalizeDecoderProjection(projection, MLMultiArray({1, 640, 2}, MLMultiArrayDataType::float32));
        }),
        "Prepared decoder step shape mismatch: 1x640x2");
    EXPECT_EQ(shapeString(MLMultiArray({2, 1, 640}, MLMultiArrayDataType::float32)), "2x1x640");
    EXPECT_EQ(shapeString(MLMultiArray()), "");
}

TEST(ASRError, DescriptionsCarryTheirValues) {
    EXPECT_STREQ(ASRError::unsupportedPlatform("Needs a newer system").what(), "Needs a newer system");
    EXPECT_STREQ(ASRError::streamingConversionFailed("bad rate").what(), "Streaming audio conversion failed: bad rate");
    EXPECT_STREQ(ASRError::fileAccessFailed("/tmp/a.wav", "No such file").what(),
                 "Failed to access audio file at /tmp/a.wav: No such file");
    EXPECT_STREQ(ASRError::notInitialized().what(), "AsrManager not initialized. Call initialize() first.");
    EXPECT_STREQ(ASRError::invalidAudioData().what(),
                 "Invalid audio data provided. Must be at least 1 second of 16kHz audio.");
    EXPECT_STREQ(ASRError::modelLoadFailed().what(), "Failed to load Parakeet CoreML models.");
    EXPECT_STREQ(ASRError::modelCompilationFailed().what(), "CoreML model compilation failed after recovery attempts.");
}
