// The vector routines on their edge cases: empty, zero, tiny and huge inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "Sonavex/shared/VDSPOperations.h"

using sonavex::VDSPOperations;
using Vector = std::vector<float>;

TEST(VDSPOperations, L2NormalizeScalesToUnitLengthWithAFloor) {
    const auto unit = VDSPOperations::l2Normalize(Vector{3, 4});
    EXPECT_FLOAT_EQ(unit[0], 0.6f);
    EXPECT_FLOAT_EQ(unit[1], 0.8f);
    EXPECT_TRUE(VDSPOperations::l2Normalize(Vector{}).empty());
    EXPECT_EQ(VDSPOperations::l2Normalize(Vector{0, 0}), (Vector{0, 0}));
    const auto tiny = VDSPOperations::l2Normalize(Vector{1e-13f, 0});
    EXPECT_NEAR(tiny[0], 0.1f, 1e-6f);
    EXPECT_EQ(tiny[1], 0.0f);
    EXPECT_TRUE(std::isnan(VDSPOperations::l2Normalize(Vector{std::nanf(""), 1})[1]));
}

TEST(VDSPOperations, LogSumExpIsStableForLargeScores) {
    EXPECT_EQ(VDSPOperations::logSumExp(Vector{}), -std::numeric_limits<float>::infinity());
    EXPECT_NEAR(VDSPOperations::logSumExp(Vector{0, 0}), 0.6931472f, 1e-6f);
    EXPECT_NEAR(VDSPOperations::logSumExp(Vector{1000, 1000}), 1000.0f + 0.6931472f, 1e-3f);
    EXPECT_EQ(VDSPOperations::logSumExp(Vector{5}), 5.0f);
}

TEST(VDSPOperations, MatrixVectorMultiplyMatchesRowDotProducts) {
    EXPECT_EQ(VDSPOperations::matrixVectorMultiply({{1, 2}, {3, 4}}, Vector{1, 1}), (Vector{3, 7}));
    EXPECT_TRUE(VDSPOperations::matrixVectorMultiply({}, Vector{1}).empty());
    EXPECT_EQ(VDSPOperations::matrixVectorMultiply({{}, {}}, Vector{}), (Vector{0, 0}));
    EXPECT_THROW((void)VDSPOperations::matrixVectorMultiply({{1, 2}}, Vector{1}), std::invalid_argument);
    EXPECT_THROW((void)VDSPOperations::matrixVectorMultiply({{1, 2}, {3}}, Vector{1, 1}), std::invalid_argument);
}
