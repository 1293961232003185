#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Sonavex/tts/TtsConstants.h"

namespace sonavex {
namespace {

TEST(TtsConstants, VoiceCatalogue) {
    ASSERT_EQ(TtsConstants::availableVoices.size(), 54u);
    EXPECT_EQ(TtsConstants::availableVoices[3], "af_heart");
    EXPECT_EQ(TtsConstants::availableVoices[3], TtsConstants::recommendedVoice);
    EXPECT_EQ(TtsConstants::availableVoices[53], "zm_yunyang");
    const std::set<std::string_view> distinct(TtsConstants::availableVoices.begin(),
                                              TtsConstants::availableVoices.end());
    EXPECT_EQ(distinct.size(), 54u);
}

TEST(TtsConstants, DelimitersAreTheSixBrackets) {
    const auto& delimiters = TtsConstants::delimiterCharacters();
    EXPECT_EQ(delimiters, (std::set<char32_t>{U'(', U')', U'[', U']', U'{', U'}'}));
    EXPECT_FALSE(delimiters.contains(U'<'));
    EXPECT_FALSE(delimiters.contains(U'>'));
}

TEST(TtsConstants, WhitespacePatternMatchesUnicodeRuns) {
    // A no-break space and an ideographic space count as whitespace too.
    const auto cleaned = TtsConstants::whitespacePattern().replaceAll("a \t\n b\u00A0\u3000c", " ");
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(*cleaned, "a b c");
}

}  // namespace
}  // namespace sonavex
