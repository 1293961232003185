#include <gtest/gtest.h>

#include "Sonavex/tts/TtsTextEdits.h"

namespace sonavex {
namespace {

TEST(TtsTextEditsTest, PositionsMoveWithTheirText) {
    // "$5 and 7kg." -> "five dollars and seven kilograms."
    std::vector<std::size_t> positions = {0, 1, 2, 3, 7, 8, 10, 11};
    const std::string out = applyTtsReplacements(
        "$5 and 7kg.", {{0, 2, "five dollars"}, {7, 7, "seven "}, {7, 10, "kilograms"}}, &positions);
    EXPECT_EQ(out, "five dollars and seven kilograms.");
    // Inside a stretch: its replacement's start; at its end: after it; an
    // insertion goes before the position it is made at.
    EXPECT_EQ(positions, (std::vector<std::size_t>{0, 0, 12, 13, 23, 23, 32, 33}));
}

TEST(TtsTextEditsTest, NoReplacementsLeaveTextAndPositions) {
    std::vector<std::size_t> positions = {0, 3};
    EXPECT_EQ(applyTtsReplacements("abc", {}, &positions), "abc");
    EXPECT_EQ(positions, (std::vector<std::size_t>{0, 3}));
}

}  // namespace
}  // namespace sonavex
