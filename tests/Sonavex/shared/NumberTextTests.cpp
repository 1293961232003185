// Numbers inside the speech package's messages.
#include <gtest/gtest.h>

#include <limits>

#include "Sonavex/shared/NumberText.h"

using sonavex::numberText;

TEST(NumberText, WritesTheShortestRoundTripFormWithAFractionOnWholeNumbers) {
    const std::vector<std::pair<float, std::string>> floats = {
        {2.0f, "2.0"},
        {3.9f, "3.9"},
        {0.5f, "0.5"},
        {0.55f, "0.55"},
        {-4.0f, "-4.0"},
        {0.0f, "0.0"},
        {1e20f, "1e+20"},
        {std::numeric_limits<float>::infinity(), "inf"},
        {-std::numeric_limits<float>::infinity(), "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
        {0.9999375f, "0.9999375"},
    };
    for (const auto& [value, text] : floats) EXPECT_EQ(numberText(value), text);
    EXPECT_EQ(numberText(0.1), "0.1");
    EXPECT_EQ(numberText(static_cast<double>(0.1f)), "0.10000000149011612");
    EXPECT_EQ(numberText(-std::numeric_limits<double>::quiet_NaN()), "nan");
}
