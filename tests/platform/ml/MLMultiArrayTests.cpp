// Multi-arrays: layout, strided element access, copies and half floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/dsp/HalfFloat.h"
#include "platform/ml/MLError.h"
#include "platform/ml/MLMultiArray.h"

using namespace platform;

TEST(MLMultiArray, NewArraysAreZeroedAlignedAndRowMajor) {
    const MLMultiArray array({2, 3, 5}, MLMultiArrayDataType::float32);
    EXPECT_EQ(array.strides(), (std::vector<std::int64_t>{15, 5, 1}));
    EXPECT_EQ(array.count(), 30);
    EXPECT_TRUE(array.isContiguous());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array.dataPointer()) % 64, 0u);
    EXPECT_EQ(array.byteCount(), 128u);
    for (std::int64_t i = 0; i < array.count(); ++i) EXPECT_EQ(array[i], 0.0);

    const MLMultiArray empty;
    EXPECT_EQ(empty.count(), 0);
    EXPECT_TRUE(empty.shape().empty());

    // Copies are handles to the same elements.
    const MLMultiArray copy = array;
    copy.setValue({1, 2, 4}, 9.5);
    EXPECT_EQ(array[29], 9.5);
}

TEST(MLMultiArray, RefusesShapesAndViewsItCannotHold) {
    const auto kindOf = [](auto make) {
        try {
            make();
        } catch (const MLError& error) {
            return error.kind();
        }
        return MLError::Kind::predictionFailed;
    };
    EXPECT_EQ(kindOf([] { MLMultiArray({2, -1}, MLMultiArrayDataType::float32); }), MLError::Kind::invalidArray);
    EXPECT_EQ(kindOf([] {
                  MLMultiArray({std::numeric_limits<std::int64_t>::max(), 4}, MLMultiArrayDataType::int32);
              }),
              MLError::Kind::invalidArray);
    std::vector<float> memory(8);
    EXPECT_EQ(kindOf([&] {
                  MLMultiArray(memory.data(), {2, 4}, MLMultiArrayDataType::float32, {4});
              }),
              MLError::Kind::invalidArray);
    // Padded rows that reach past the memory the caller vouches for.
    EXPECT_EQ(kindOf([&] {
                  MLMultiArray(memory.data(), {2, 4}, MLMultiArrayDataType::float32, {16, 1}, {}, memory.size() * 4);
              }),
              MLError::Kind::invalidArray);
    const MLMultiArray ints({2}, MLMultiArrayDataType::int32);
    EXPECT_EQ(kindOf([&] { (void)ints.data<float>(); }), MLError::Kind::featureTypeMismatch);
    EXPECT_EQ(kindOf([&] { (void)ints.value(2); }), MLError::Kind::invalidArray);
    EXPECT_EQ(kindOf([&] { (void)ints.value({0, 0}); }), MLError::Kind::invalidArray);
}

TEST(MLMultiArray, ElementsAreAddressedThroughTheStrides) {
    // A [2, 3] view with rows padded to 4 and a transposed [3, 2] view of the same memory.
    std::vector<float> memory{1, 2, 3, -1, 4, 5, 6, -1};
    const MLMultiArray padded(memory.data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1});
    const MLMultiArray transposed(memory.data(), {3, 2}, MLMultiArrayDataType::float32, {1, 4});
    EXPECT_FALSE(padded.isContiguous());
    std::vector<double> rowMajor, columnMajor;
    for (std::int64_t i = 0; i < 6; ++i) {
        rowMajor.push_back(padded[i]);
        columnMajor.push_back(transposed[i]);
    }
    EXPECT_EQ(rowMajor, (std::vector<double>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(columnMajor, (std::vector<double>{1, 4, 2, 5, 3, 6}));
    transposed.setValue({2, 1}, 60);
    EXPECT_EQ(memory[6], 60.0f);

    padded.fillZero();
    EXPECT_EQ(memory, (std::vector<float>{0, 0, 0, -1, 0, 0, 0, -1}));
}

TEST(MLMultiArray, CopiesFollowBothLayoutsAndRefuseOtherShapesOrTypes) {
    const MLMultiArray dense({2, 3}, MLMultiArrayDataType::float32);
    for (std::int64_t i = 0; i < 6; ++i) dense.setValue(i, static_cast<double>(i + 1));
    std::vector<float> memory(8, -1.0f);
    const MLMultiArray padded(memory.data(), {2, 3}, MLMultiArrayDataType::float32, {4, 1});
    padded.copyFrom(dense);
    EXPECT_EQ(memory, (std::vector<float>{1, 2, 3, -1, 4, 5, 6, -1}));

    std::vector<float> columns(6);
    const MLMultiArray columnMajor(columns.data(), {2, 3}, MLMultiArrayDataType::float32, {1, 2});
    columnMajor.copyFrom(padded);
    EXPECT_EQ(columns, (std::vector<float>{1, 4, 2, 5, 3, 6}));

    try {
        dense.copyFrom(MLMultiArray({3, 2}, MLMultiArrayDataType::float32));
        FAIL();
    } catch (const MLError& error) {
        EXPECT_STREQ(error.what(), "Cannot copy array [3, 2] of Float32 into array [2, 3] of Float32");
    }
    EXPECT_THROW(dense.copyFrom(MLMultiArray({2, 3}, MLMultiArrayDataType::int32)), MLError);
}

TEST(MLMultiArray, ElementAccessConvertsEveryDataType) {
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::float16, MLMultiArrayDataType::float64,
                            MLMultiArrayDataType::int32}) {
        SCOPED_TRACE(rawValue(type));
        const MLMultiArray array({3}, type);
        array.setValue(0, -2.0);
        array.setValue(2, 1024.0);
        EXPECT_EQ(array[0], -2.0);
        EXPECT_EQ(array[2], 1024.0);
        EXPECT_EQ(dataTypeFromRawValue(rawValue(type)), type);
    }
    EXPECT_EQ(elementSize(MLMultiArrayDataType::float16), 2u);
    EXPECT_EQ(elementSize(MLMultiArrayDataType::float64), 8u);
    EXPECT_FALSE(dataTypeFromRawValue("float32"));
}

TEST(MLMultiArray, ResetFillsFloatAndIntegerArraysAndLeavesOtherTypesAlone) {
    for (const auto type : {MLMultiArrayDataType::float32, MLMultiArrayDataType::int32, MLMultiArrayDataType::float16,
                            MLMultiArrayDataType::float64}) {
        SCOPED_TRACE(rawValue(type));
        const MLMultiArray array({2, 3}, type);
        array.setValue(4, 9.0);
        array.reset(7.0);
        const bool filled = type == MLMultiArrayDataType::float32 || type == MLMultiArrayDataType::int32;
        for (std::int64_t i = 0; i < 6; ++i) EXPECT_EQ(array[i], filled ? 7.0 : (i == 4 ? 9.0 : 0.0)) << i;
    }
    // Through the strides: the padding column between rows stays as it was.
    std::vector<std::int32_t> memory{1, 2, -1, 3, 4, -1};
    const MLMultiArray padded(memory.data(), {2, 2}, MLMultiArrayDataType::int32, {3, 1});
    padded.reset(0.0);
    EXPECT_EQ(memory, (std::vector<std::int32_t>{0, 0, -1, 0, 0, -1}));
}

TEST(HalfFloat, ConvertsWithRoundToNearestEven) {
    struct Case {
        float value;
        Float16Bits bits;
    };
    const std::vector<Case> cases{
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},  // rounds up into infinity
        {1e-8f, 0x0000},
        {5.960464477539063e-8f, 0x0001},  // smallest subnormal
        {6.097555160522461e-5f, 0x03FF},  // largest subnormal
        {1.0009765625f, 0x3C01},
        {1.00048828125f, 0x3C00},  // a tie rounds to even
        {1.00146484375f, 0x3C02},  // a tie rounds to even (up)
        {std::numeric_limits<float>::infinity(), 0x7C00},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(floatToHalf(c.value), c.bits) << c.value;
        if (c.bits != 0x7C00 || std::isinf(c.value)) {
            EXPECT_EQ(floatToHalf(halfToFloat(c.bits)), c.bits);
        }
    }
    EXPECT_TRUE(std::isnan(halfToFloat(floatToHalf(std::nanf("")))));

    // The vectorised run agrees with the scalar form everywhere, tail included.
    std::vector<float> values;
    for (int i = -70000; i <= 70000; i += 7) values.push_back(static_cast<float>(i) * 0.37f);
    for (int i = 0; i < 200; ++i) values.push_back(std::ldexp(1.0f + i / 200.0f, -20 + i % 12));
    std::vector<Float16Bits> halves(values.size());
    convertFloatToHalf(values.data(), halves.data(), values.size());
    std::vector<float> back(values.size());
    convertHalfToFloat(halves.data(), back.data(), halves.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(halves[i], floatToHalf(values[i])) << values[i];
        ASSERT_EQ(back[i], halfToFloat(halves[i])) << values[i];
    }
}
