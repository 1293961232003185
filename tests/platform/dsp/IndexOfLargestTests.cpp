// The greedy decoders' search step.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/dsp/IndexOfLargest.h"

using platform::indexOfLargest;
using platform::LargestElement;

TEST(IndexOfLargest, FindsTheFirstOfTheLargestScores) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        std::vector<float> values;
        std::size_t stride;
        LargestElement expected;
    };
    const std::vector<Case> cases{
        {{0.5f}, 1, {0, 0.5f}},         {{1, 3, 2}, 1, {1, 3}},
        {{-4, -1, -1, -7}, 1, {1, -1}},                       // a tie goes to the lower index
        {{2, 9, 2, 9, 5}, 2, {2, 5}},                         // elements 0, 2, 4 are looked at; index counts them
        {{nan, -3, -2}, 1, {2, -2}},                          // a NaN never wins
        {{1, nan, 1}, 1, {0, 1}},       {{7, 8}, 0, {1, 8}},  // stride 0 reads every element
    };
    for (const auto& c : cases) {
        const auto found = indexOfLargest(c.values, c.stride);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(*found, c.expected) << "case with " << c.values.size() << " values, stride " << c.stride;
    }
    EXPECT_FALSE(indexOfLargest({}).has_value());
}
