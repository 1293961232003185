// The rotary position tables of the decoder language model and the values
// computed past them.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "Sonavex/streaming/Qwen3RoPE.h"

using sonavex::Qwen3RoPE;

namespace {

std::vector<float> slice(const std::vector<float>& table, std::int64_t firstPosition, std::int64_t count) {
    return {table.begin() + firstPosition * 128, table.begin() + (firstPosition + count) * 128};
}

}  // namespace

TEST(Qwen3RoPE, TablesHoldTheRotaryAnglesWithBothHalvesEqual) {
    const Qwen3RoPE rope;
    ASSERT_EQ(rope.invFreq().size(), 64u);
    ASSERT_EQ(rope.cosTable().size(), 65536u);
    ASSERT_EQ(rope.sinTable().size(), 65536u);
    EXPECT_EQ(rope.headDim(), 128);
    EXPECT_EQ(rope.maxPosition(), 512);
    EXPECT_EQ(rope.invFreq()[0], 1.0f);
    EXPECT_EQ(slice(rope.cosTable(), 0, 1), std::vector<float>(128, 1.0f));
    EXPECT_EQ(slice(rope.sinTable(), 0, 1), std::vector<float>(128, 0.0f));

    for (std::int64_t p = 0; p < 512; ++p) {
        for (std::int64_t k = 0; k < 64; ++k) {
            const auto at = p * 128 + k;
            ASSERT_EQ(rope.cosTable()[at], rope.cosTable()[at + 64]) << p << ' ' << k;
            ASSERT_EQ(rope.sinTable()[at], rope.sinTable()[at + 64]) << p << ' ' << k;
            // The single-precision steps stay close to the exact angle p / 1000000^(2k/128).
            const double angle = double(p) * std::pow(1.0e6, -2.0 * double(k) / 128.0);
            ASSERT_NEAR(rope.cosTable()[at], std::cos(angle), 1e-4) << p << ' ' << k;
            ASSERT_NEAR(rope.sinTable()[at], std::sin(angle), 1e-4) << p << ' ' << k;
        }
    }
}

TEST(Qwen3RoPE, RangesAndSinglePositionsEqualTheTablesAndContinuePastThem) {
    const Qwen3RoPE rope;
    const auto first = rope.computeRange(0, 10);
    EXPECT_EQ(first.cos, slice(rope.cosTable(), 0, 10));
    EXPECT_EQ(first.sin, slice(rope.sinTable(), 0, 10));

    // Crossing the end of the tables, the whole range is computed, bit for bit
    // what the tables hold below 512.
    const auto crossing = rope.computeRange(500, 20);
    ASSERT_EQ(crossing.cos.size(), 20u * 128);
    EXPECT_EQ(slice(crossing.cos, 0, 12), slice(rope.cosTable(), 500, 12));
    EXPECT_EQ(slice(crossing.sin, 0, 12), slice(rope.sinTable(), 500, 12));
    for (std::int64_t p = 512; p < 520; ++p) {
        const auto single = rope.compute(p);
        EXPECT_EQ(slice(crossing.cos, p - 500, 1), single.cos) << p;
        EXPECT_EQ(slice(crossing.sin, p - 500, 1), single.sin) << p;
    }
    EXPECT_NE(rope.compute(512).cos, rope.compute(511).cos);

    const auto none = rope.computeRange(3, 0);
    EXPECT_TRUE(none.cos.empty());
    EXPECT_TRUE(none.sin.empty());
    EXPECT_TRUE(rope.computeRange(600, 0).cos.empty());
}

TEST(Qwen3RoPE, FillWritesOnePositionIntoTheCallersBuffers) {
    const Qwen3RoPE rope;
    for (std::int64_t position : {0, 1, 511, 512, 4095}) {
        std::vector<float> cos(130, -7.0f), sin(130, -7.0f);
        rope.fill(position, cos, sin);
        const auto expected = rope.compute(position);
        EXPECT_EQ(slice(cos, 0, 1), expected.cos) << position;
        EXPECT_EQ(slice(sin, 0, 1), expected.sin) << position;
        EXPECT_EQ(cos[128], -7.0f) << "wrote past 128 values at " << position;
    }
}

TEST(Qwen3RoPE, RefusesNegativePositionsAndShortBuffers) {
    const Qwen3RoPE rope;
    std::vector<float> cos(128), sin(128), shortBuffer(127);
    EXPECT_THROW((void)rope.compute(-1), std::invalid_argument);
    EXPECT_THROW((void)rope.computeRange(-1, 2), std::invalid_argument);
    EXPECT_THROW((void)rope.computeRange(0, -1), std::invalid_argument);
    EXPECT_THROW(rope.fill(-1, cos, sin), std::invalid_argument);
    EXPECT_THROW(rope.fill(0, shortBuffer, sin), std::invalid_argument);
    EXPECT_THROW(rope.fill(600, cos, shortBuffer), std::invalid_argument);
}
