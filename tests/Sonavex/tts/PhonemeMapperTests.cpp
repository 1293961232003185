// Folding IPA tokens onto a voice's symbols: allowed tokens first, then
// merges of two tokens, then the table, and nothing that is not allowed.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Sonavex/tts/PhonemeMapper.h"

using sonavex::PhonemeMapper;
using Tokens = std::vector<std::string>;

TEST(PhonemeMapper, MapsTokensOntoTheAllowedSet) {
    const struct {
        Tokens tokens;
        std::set<std::string> allowed;
        Tokens expected;
    } cases[] = {
        {{}, {"a"}, {}},
        {{"a", "b"}, {}, {}},
        {{"t", "\u0283"}, {"\u02A7"}, {"\u02A7"}},            // a pair through the table
        {{"t", "\u0283"}, {"t", "\u0283"}, {"t", "\u0283"}},  // allowed alone: never merged
        {{"t\u0361\u0283"}, {"\u02A7"}, {"\u02A7"}},          // one token through the table
        {{"d", "\u0292", "x"}, {"\u02A4"}, {"\u02A4"}},
        {{"e\u026A"}, {"e"}, {"e"}},
        {{"e", "\u026A"}, {"e"}, {"e"}},  // e allowed alone, then ɪ dropped
        {{"e", "\u026A"}, {"e\u026A"}, {"e\u026A"}},
        {{"\u0279"}, {"r"}, {"r"}},
        {{"\u0279"}, {"l"}, {}},
        {{"\u0283", "\u03B8"}, {"t"}, {}},  // identity rows whose symbol is not allowed
        {{"a", "\u028A", "k"}, {"a", "k"}, {"a", "k"}},
        {{"x", "\u0252"}, {"\u0251"}, {"\u0251"}},  // the last token alone
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(PhonemeMapper::mapIPA(testCase.tokens, testCase.allowed), testCase.expected)
            << testing::PrintToString(testCase.tokens);
    }
}

TEST(PhonemeMapper, ComparesUnderCanonicalEquivalenceAndAnswersWithTheAllowedSpelling) {
    // é written decomposed in the allowed set, composed in the tokens.
    const std::set<std::string> allowed{"e\u0301"};
    EXPECT_EQ(PhonemeMapper::mapIPA({"\u00E9"}, allowed), (Tokens{"e\u0301"}));
    EXPECT_EQ(PhonemeMapper::mapIPA({"e", "\u0301"}, allowed), (Tokens{"e\u0301"}));
    const std::unordered_set<std::string> unordered{"\u02A7"};
    EXPECT_EQ(PhonemeMapper::mapIPA({"t", "\u0283"}, unordered), (Tokens{"\u02A7"}));
}
