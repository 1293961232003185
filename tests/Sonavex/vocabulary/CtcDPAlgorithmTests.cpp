// Word spotting on small hand-written log-probability matrices: the search
// window, unusable and wildcard tokens, ties, and what the multiple-detection
// search reports.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/CtcDPAlgorithm.h"

using sonavex::CtcDPAlgorithm;
using WordSpot = CtcDPAlgorithm::WordSpot;
using Frames = std::vector<std::vector<float>>;

namespace {

constexpr float kLowest = std::numeric_limits<float>::lowest();
constexpr float kMinusInfinity = -std::numeric_limits<float>::infinity();

// Each token strongest on one frame: 0 on frame 0, 1 on 1, 2 on 2, 0 again (weaker) on 3.
const Frames kDiagonal = {{-1, -5, -5}, {-5, -1, -5}, {-5, -5, -1}, {-2, -5, -5}};
// The pair (0, 1) read equally well on frames 0-1 and 2-3.
const Frames kRepeatedPair = {{-1, -5}, {-5, -1}, {-1, -5}, {-5, -1}};
// Token 1 cannot be placed on the one-entry frame 1.
const Frames kShortFrame = {{-1, -1}, {-1}, {-2, -3}};
const Frames kNoFrames;

// Whenever an alignment was found, the span is the one frame of its last token.
void expectOneFrameSpan(const WordSpot& spot, const std::string& name) {
    if (spot.score > kLowest / 2) {
        EXPECT_EQ(spot.startFrame + 1, spot.endFrame) << name;
    }
}

}  // namespace

TEST(CtcDPAlgorithm, FillsTheTablesFromUnreachedCells) {
    const auto tables = CtcDPAlgorithm::fillDPTable(Frames(kDiagonal.begin(), kDiagonal.begin() + 2), {{0, 3}});
    ASSERT_EQ(tables.dp.rows(), 3u);
    ASSERT_EQ(tables.dp.columns(), 3u);
    for (std::size_t t = 0; t < 3; ++t) EXPECT_EQ(tables.dp(t, 0), 0.0f);
    EXPECT_EQ(tables.dp(0, 1), kLowest);
    EXPECT_EQ(tables.dp(1, 1), -1.0f);
    EXPECT_EQ(tables.backtrack(1, 1), 0);
    EXPECT_EQ(tables.lastMatch(1, 1), 1);
    // Staying beats placing the token again on a weaker frame.
    EXPECT_EQ(tables.dp(2, 1), -1.0f);
    EXPECT_EQ(tables.backtrack(2, 1), 0);
    // Token 3 is beyond every frame: its column stays unreached.
    for (std::size_t t = 0; t < 3; ++t) {
        EXPECT_EQ(tables.dp(t, 2), kLowest);
        EXPECT_EQ(tables.backtrack(t, 2), 0);
        EXPECT_EQ(tables.lastMatch(t, 2), 0);
    }
    EXPECT_EQ(CtcDPAlgorithm::nonWildcardCount({{-1, 0, -1, 7, -2}}), 3);
}

TEST(CtcDPAlgorithm, ConstrainedSpotReportsWholeInputFrames) {
    const struct {
        std::string name;
        const Frames& frames;
        std::vector<int> tokens;
        int start;
        int end;
        WordSpot expected;
    } cases[] = {
        {"empty keyword", kDiagonal, {}, 1, 3, {kMinusInfinity, 1, 1}},
        {"window clamped to the input", kDiagonal, {0, 1}, -5, 99, {-1, 1, 2}},
        {"window inside the input", kDiagonal, {1, 2}, 1, 4, {-1, 2, 3}},
        {"window shorter than the keyword", kDiagonal, {0, 1, 2}, 1, 3, {kMinusInfinity, 1, 1}},
        {"empty window", kDiagonal, {0}, 3, 3, {kMinusInfinity, 3, 3}},
        {"window past the input", kDiagonal, {0}, 9, 20, {kMinusInfinity, 9, 9}},
        {"token at the frame length", kDiagonal, {0, 3}, 1, 4, {kLowest / 2, 1, 1}},
        {"wildcards only", kDiagonal, {-1, -1}, 1, 4, {0, 2, 3}},
        {"equal alignments", kRepeatedPair, {0, 1}, 0, 4, {-1, 1, 2}},
        {"token unusable on a short frame", kShortFrame, {1}, 0, 3, {-1, 0, 1}},
    };
    for (const auto& c : cases) {
        const WordSpot spot = CtcDPAlgorithm::ctcWordSpotConstrained(c.frames, c.tokens, c.start, c.end);
        EXPECT_EQ(spot, c.expected) << c.name << ": got (" << spot.score << ", " << spot.startFrame << ", "
                                    << spot.endFrame << ")";
        expectOneFrameSpan(spot, c.name);
    }
}

TEST(CtcDPAlgorithm, MultipleSpotKeepsPeaksAtOrAboveTheMinimumScore) {
    // Token 0 read twice, the second time better.
    const Frames twice = {{-2, -9}, {-9, -9}, {-9, -9}, {-1, -9}, {-9, -9}};
    // The pair (1, 1) fits frames 0-1; frames 2 and 3 are too short for token 1.
    const Frames pairThenShort = {{-9, -1}, {-9, -1}, {-9}, {-9}};
    const struct {
        std::string name;
        const Frames& frames;
        std::vector<int> tokens;
        float minScore;
        bool merge;
        std::vector<WordSpot> expected;
    } cases[] = {
        {"empty keyword", kDiagonal, {}, -15, true, {}},
        {"no frames", kNoFrames, {0}, -15, true, {}},
        {"fewer frames than tokens", kShortFrame, {0, 1, 0, 1}, -15, true, {}},
        {"keyword twice", twice, {0}, -15, true, {{-1, 3, 4}}},
        {"keyword twice, unmerged", twice, {0}, -15, false, {{-1, 3, 4}}},
        {"keyword twice equally well", kRepeatedPair, {0, 1}, -15, true, {{-1, 1, 2}}},
        {"keyword twice equally well, unmerged", kRepeatedPair, {0, 1}, -15, false, {{-1, 1, 2}}},
        {"trailing wildcard", kDiagonal, {0, -1}, -15, true, {{-1, 3, 4}}},
        {"score equal to the minimum", kDiagonal, {0}, -1, true, {{-1, 0, 1}}},
        {"score below the minimum", kDiagonal, {0}, -0.5f, true, {}},
        {"unusable token", kDiagonal, {0, 3}, -15, true, {}},
        {"unusable token, no minimum", kDiagonal, {0, 3}, kLowest, true, {{kLowest / 2, 0, 0}}},
        {"peaks around a short frame", kShortFrame, {1}, -15, true, {{-1, 0, 1}, {-3, 2, 3}}},
        {"in order of frames", pairThenShort, {1, 1}, kLowest, false, {{-1, 1, 2}, {kLowest / 2, 0, 0}}},
        {"sorted by start to merge", pairThenShort, {1, 1}, kLowest, true, {{kLowest / 2, 0, 0}, {-1, 1, 2}}},
    };
    for (const auto& c : cases) {
        const auto spots = CtcDPAlgorithm::ctcWordSpotMultiple(c.frames, c.tokens, c.minScore, c.merge);
        EXPECT_EQ(spots, c.expected) << c.name;
        for (const auto& spot : spots) expectOneFrameSpan(spot, c.name);
    }
}
