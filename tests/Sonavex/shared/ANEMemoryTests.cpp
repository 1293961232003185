// Aligned arrays, the keyed pool, copies, views, half precision and the
// zero-copy feature providers.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/ANEMemoryUtils.h"
#include "Sonavex/shared/DiarizerError.h"
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"
#include "platform/dsp/HalfFloat.h"
#include "platform/ml/MLError.h"

using namespace sonavex;
using platform::MLMultiArray;
using platform::MLMultiArrayDataType;
using Shape = std::vector<std::int64_t>;

namespace {

MLMultiArray sequence(const Shape& shape) {
    MLMultiArray array(shape, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < array.count(); ++i) array.setValue(i, static_cast<double>(i));
    return array;
}

std::vector<double> valuesOf(const MLMultiArray& array) {
    std::vector<double> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(array[i]);
    return values;
}

template <class Error, class Action>
typename Error::Kind kindOf(Action action) {
    try {
        action();
    } catch (const Error& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return {};
}

}  // namespace

TEST(ANEMemoryUtils, PadsTheInnermostDimensionToSixteen) {
    const std::vector<std::pair<Shape, Shape>> cases{
        {{3, 100}, {112, 1}}, {{2, 3, 100}, {336, 112, 1}}, {{100}, {1}}, {{4, 32}, {32, 1}}, {{}, {}}};
    for (const auto& [shape, strides] : cases) {
        EXPECT_EQ(ANEMemoryUtils::calculateOptimalStrides(shape), strides) << platform::bracketedShape(shape);
    }
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_EQ(ANEMemoryUtils::getElementSize(MLMultiArrayDataType::int32), 4u);
    EXPECT_EQ(ANEMemoryUtils::aneAlignment, 64);
    EXPECT_EQ(ANEMemoryOptimizer::aneTileSize, 16);
}

TEST(ANEMemoryUtils, AlignedArraysCoverThePaddedExtentInWhole64ByteBlocks) {
    struct Case {
        Shape shape;
        std::size_t bytes;
    };
    for (const auto& c : std::vector<Case>{{{3, 100}, 1344}, {{1}, 64}, {{}, 64}, {{2, 3, 17}, 768}}) {
        const MLMultiArray array = ANEMemoryUtils::createAlignedArray(c.shape, MLMultiArrayDataType::float32, true);
        EXPECT_EQ(array.byteCount(), c.bytes) << platform::bracketedShape(c.shape);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
        EXPECT_EQ(array.strides(), ANEMemoryUtils::calculateOptimalStrides(c.shape));
        const auto* bytes = static_cast<const unsigned char*>(array.dataPointer());
        EXPECT_TRUE(std::all_of(bytes, bytes + c.bytes, [](unsigned char b) { return b == 0; }));
    }
    const MLMultiArray empty = ANEMemoryUtils::createAlignedArray({}, MLMultiArrayDataType::float32, false);
    EXPECT_EQ(empty.count(), 0);
    prefetchToNeuralEngine(empty);  // nothing to touch
    EXPECT_THROW(ANEMemoryUtils::createAlignedArray({2, -3}, MLMultiArrayDataType::float32, true), platform::MLError);
    EXPECT_EQ(kindOf<ANEMemoryError>([] {
                  (void)ANEMemoryUtils::createAlignedArray({std::int64_t{1} << 40, std::int64_t{1} << 30},
                                                           MLMultiArrayDataType::float32, true);
              }),
              ANEMemoryError::Kind::allocationFailed);
}

TEST(ANEMemoryUtils, StrideAwareCopyMovesRowsBetweenLayouts) {
    const MLMultiArray dense = sequence({2, 3, 20});
    const MLMultiArray padded = ANEMemoryUtils::createAlignedArray({2, 3, 20}, MLMultiArrayDataType::float32, true);
    ANEMemoryUtils::strideAwareCopy(dense, padded);
    EXPECT_EQ(valuesOf(padded), valuesOf(dense));
    // Padding between rows is not written by the row copy.
    EXPECT_EQ(padded.data<float>()[20], 0.0f);

    const MLMultiArray samePadding =
        ANEMemoryUtils::createAlignedArray({2, 3, 20}, MLMultiArrayDataType::float32, false);
    ANEMemoryUtils::strideAwareCopy(padded, samePadding);
    EXPECT_EQ(valuesOf(samePadding), valuesOf(dense));

    // A runtime-made array whose last row carries no padding: the block copy
    // must stop at its last element instead of reading stride[0] x d0.
    std::vector<float> tight(16 + 4, 1.0f);
    const MLMultiArray unpaddedTail(tight.data(), {2, 4}, MLMultiArrayDataType::float32, {16, 1}, {},
                                    tight.size() * sizeof(float));
    std::vector<float> target(20, 0.0f);
    const MLMultiArray sameStrides(target.data(), {2, 4}, MLMultiArrayDataType::float32, {16, 1}, {},
                                   target.size() * sizeof(float));
    ANEMemoryUtils::strideAwareCopy(unpaddedTail, sameStrides);
    EXPECT_EQ(valuesOf(sameStrides), (std::vector<double>(8, 1.0)));

    EXPECT_EQ(kindOf<ANEMemoryError>([&] {
                  ANEMemoryUtils::strideAwareCopy(dense, sequence({2, 3, 21}));
              }),
              ANEMemoryError::Kind::invalidShape);
    const MLMultiArray columnMajor(tight.data(), {2, 2}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(kindOf<ANEMemoryError>([&] {
                  ANEMemoryUtils::strideAwareCopy(columnMajor, sequence({2, 2}));
              }),
              ANEMemoryError::Kind::invalidShape);
}

TEST(ANEMemoryUtils, ViewsShareMemoryAndStayInsideTheirSource) {
    const MLMultiArray source = ANEMemoryUtils::createAlignedArray({4, 100}, MLMultiArrayDataType::float32, true);
    // Rows 1 and 2, with the source's padded strides.
    const MLMultiArray rows = ANEMemoryUtils::createZeroCopyView(source, 112, {2, 100});
    rows.setValue({1, 99}, 5.0);
    EXPECT_EQ(source.value({2, 99}), 5.0);
    // The last row and a half does not fit: 336 + 224 elements reach past 448.
    EXPECT_EQ(kindOf<ANEMemoryError>([&] {
                  (void)ANEMemoryUtils::createZeroCopyView(source, 336, {2, 100});
              }),
              ANEMemoryError::Kind::invalidShape);
    // Given strides that reach further than stride[0] x d0 are checked by their reach.
    EXPECT_EQ(kindOf<ANEMemoryError>([&] {
                  (void)ANEMemoryUtils::createZeroCopyView(source, 0, {2, 100}, Shape{1, 112});
              }),
              ANEMemoryError::Kind::invalidShape);
    // The view keeps the memory alive after its source is gone.
    MLMultiArray survivor;
    {
        const MLMultiArray temporary = sequence({1, 32});
        survivor = ANEMemoryUtils::createZeroCopyView(temporary, 16, {16});
    }
    EXPECT_EQ(survivor[15], 31.0);
}

TEST(ANEMemoryUtils, HalfPrecisionKeepsEveryValueAtItsPosition) {
    // Rows of 20 are padded to 32 in the half array; a strided source too.
    const MLMultiArray source = sequence({3, 20});
    const MLMultiArray half = ANEMemoryUtils::convertToFloat16(source);
    EXPECT_EQ(half.dataType(), MLMultiArrayDataType::float16);
    EXPECT_EQ(half.strides(), (Shape{32, 1}));
    EXPECT_EQ(valuesOf(half), valuesOf(source));

    std::vector<float> columns{0, 3, 1, 4, 2, 5};
    const MLMultiArray transposed(columns.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2});
    EXPECT_EQ(valuesOf(ANEMemoryUtils::convertToFloat16(transposed)), (std::vector<double>{0, 1, 2, 3, 4, 5}));

    EXPECT_EQ(kindOf<ANEMemoryError>(
                  [] { (void)ANEMemoryUtils::convertToFloat16(MLMultiArray({2}, MLMultiArrayDataType::float64)); }),
              ANEMemoryError::Kind::unsupportedDataType);
    const ANEMemoryError invalid(ANEMemoryError::Kind::invalidShape);
    EXPECT_EQ(invalid, ANEMemoryError(ANEMemoryError::Kind::invalidShape));
    EXPECT_EQ(std::hash<ANEMemoryError>()(invalid),
              std::hash<ANEMemoryError>()(ANEMemoryError(ANEMemoryError::Kind::invalidShape)));
}

TEST(ANEMemoryOptimizer, PoolHandsBackTheSameArrayUntilShapeOrTypeChanges) {
    ANEMemoryOptimizer optimizer;
    const MLMultiArray first = optimizer.getPooledBuffer("vad_audio_input", {1, 4160}, MLMultiArrayDataType::float32);
    first.setValue(7, 3.5);
    const MLMultiArray again = optimizer.getPooledBuffer("vad_audio_input", {1, 4160}, MLMultiArrayDataType::float32);
    EXPECT_EQ(again.dataPointer(), first.dataPointer());
    EXPECT_EQ(again[7], 3.5);

    const MLMultiArray reshaped = optimizer.getPooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::float32);
    EXPECT_NE(reshaped.dataPointer(), first.dataPointer());
    EXPECT_EQ(reshaped[7], 0.0);
    const MLMultiArray retyped = optimizer.getPooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::int32);
    EXPECT_NE(retyped.dataPointer(), reshaped.dataPointer());
    EXPECT_EQ(optimizer.pooledBufferCount(), 1u);

    optimizer.initializePooledBuffer("other", {4}, MLMultiArrayDataType::float32);
    EXPECT_EQ(optimizer.pooledBufferCount(), 2u);
    optimizer.clearBufferPool();
    EXPECT_EQ(optimizer.pooledBufferCount(), 0u);
    const MLMultiArray fresh = optimizer.getPooledBuffer("vad_audio_input", {1, 512}, MLMultiArrayDataType::int32);
    EXPECT_NE(fresh.dataPointer(), retyped.dataPointer());
    EXPECT_EQ(retyped.count(), 512);  // still valid for its holder

    const auto failure = kindOf<DiarizerError>([&] {
        (void)optimizer.getPooledBuffer("huge", {std::int64_t{1} << 40, std::int64_t{1} << 30},
                                        MLMultiArrayDataType::float32);
    });
    EXPECT_EQ(failure, DiarizerError::Kind::memoryAllocationFailed);
    EXPECT_EQ(optimizer.pooledBufferCount(), 1u);
    EXPECT_STREQ(DiarizerError::memoryAllocationFailed().what(), "Failed to allocate ANE-aligned memory.");
}

TEST(ANEMemoryOptimizer, OptimizedCopyFillsFromTheOffsetAndPads) {
    ANEMemoryOptimizer optimizer;
    std::vector<float> ten(10);
    std::iota(ten.begin(), ten.end(), 1.0f);
    const MLMultiArray sixteen = optimizer.createAlignedArray({16}, MLMultiArrayDataType::float32);
    optimizer.optimizedCopy(ten, sixteen, 10, false);
    EXPECT_EQ(valuesOf(sixteen), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6}));

    for (std::int64_t i = 0; i < 16; ++i) sixteen.setValue(i, 9.0);
    optimizer.optimizedCopy(std::span(ten).first(4), sixteen, 0, true);
    EXPECT_EQ(valuesOf(sixteen), (std::vector<double>{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    const MLMultiArray integers = optimizer.createAlignedArray({16}, MLMultiArrayDataType::int32);
    optimizer.optimizedCopy(ten, integers, 0, true);
    EXPECT_EQ(valuesOf(integers), std::vector<double>(16, 0.0));

    // A padded destination gets its values at their logical positions.
    const MLMultiArray padded = optimizer.createAlignedArray({2, 5}, MLMultiArrayDataType::float32);
    optimizer.optimizedCopy(ten, padded, 0, false);
    EXPECT_EQ(valuesOf(padded), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(padded.data<float>()[5], 0.0f);  // padding untouched
}

TEST(ANEMemoryOptimizer, ViewsMustFitTheirSourceIncludingPadding) {
    ANEMemoryOptimizer optimizer;
    const MLMultiArray source = sequence({100});
    EXPECT_EQ(kindOf<DiarizerError>([&] { (void)optimizer.createZeroCopyView(source, {50}, 60); }),
              DiarizerError::Kind::invalidArrayBounds);
    const MLMultiArray tail = optimizer.createZeroCopyView(source, {50}, 50);
    EXPECT_EQ(tail[0], 50.0);
    EXPECT_EQ(tail[49], 99.0);
    tail.setValue(0, -1.0);
    EXPECT_EQ(source[50], -1.0);

    // [2, 30] fits the 100 elements by count, but its padded rows (stride 32)
    // would reach element 40 + 64 = 104.
    EXPECT_EQ(kindOf<DiarizerError>([&] {
                  (void)optimizer.createZeroCopyView(source, {2, 30}, 40);
              }),
              DiarizerError::Kind::invalidArrayBounds);
    EXPECT_EQ(optimizer.createZeroCopyView(source, {2, 30}, 36).value({1, 29}), 36.0 + 32 + 29);
    EXPECT_STREQ(DiarizerError::invalidArrayBounds().what(), "Array bounds exceeded for zero-copy view.");
}

TEST(ZeroCopyFeatureProvider, ChainsValuesWithoutCopyingAndPairsBatches) {
    const MLMultiArray output = sequence({4});
    const platform::MLDictionaryFeatureProvider result{{"encoder", output}, {"length", sequence({1})}};

    EXPECT_FALSE(ZeroCopyFeatureProvider::chain(result, "missing", "input"));
    const auto chained = ZeroCopyFeatureProvider::chain(result, "encoder", "encoder_output");
    ASSERT_TRUE(chained);
    EXPECT_EQ(chained->featureNames(), (std::set<std::string>{"encoder_output"}));
    EXPECT_EQ(chained->multiArrayValue("encoder_output")->dataPointer(), output.dataPointer());

    ZeroCopyDiarizerFeatureProvider::Dictionary extra;
    extra.insert_or_assign("mask", platform::MLFeatureValue(sequence({2})));
    extra.insert_or_assign("waveform", platform::MLFeatureValue(sequence({3})));
    const auto diarizer = ZeroCopyDiarizerFeatureProvider::chain(result, "encoder", "waveform", extra);
    ASSERT_TRUE(diarizer);
    EXPECT_EQ(diarizer->featureNames(), (std::set<std::string>{"mask", "waveform"}));
    EXPECT_EQ(diarizer->multiArrayValue("waveform")->dataPointer(), output.dataPointer());
    EXPECT_FALSE(ZeroCopyDiarizerFeatureProvider::chain(result, "missing", "waveform", extra));

    const auto batch = ZeroCopyDiarizerFeatureProvider::batchProvider({sequence({3}), sequence({3}), sequence({3})},
                                                                      {sequence({3}), sequence({3})});
    ASSERT_EQ(batch.size(), 2u);
    EXPECT_EQ(batch[1].featureNames(), (std::set<std::string>{"mask", "waveform"}));
}
