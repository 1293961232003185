#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/text/Regex.h"
#include "platform/text/SpellOut.h"
#include "platform/text/Unicode.h"

namespace platform::text {
namespace {

TEST(RegexTest, FindsMatchesAsUtf8ByteRangesWithGroups) {
    const Regex pattern("(\\d+)(x)?");
    const std::string in = "é12 3x";
    const auto matches = pattern.findAll(in);
    ASSERT_TRUE(matches);
    ASSERT_EQ(matches->size(), 2u);
    EXPECT_EQ((*matches)[0].whole.begin, 2u);
    EXPECT_EQ((*matches)[0].text(in), "12");
    EXPECT_FALSE((*matches)[0].group(in, 2));
    EXPECT_EQ(*(*matches)[1].group(in, 2), "x");
}

TEST(RegexTest, QuotesLiteralsAndReplacesWithTemplates) {
    for (const std::string literal : {"a.b", "\\E*", "°C", "x\\Ey"}) {
        const Regex pattern(Regex::quote(literal));
        const auto matches = pattern.findAll("<" + literal + ">" + literal);
        ASSERT_TRUE(matches) << literal;
        EXPECT_EQ(matches->size(), 2u) << literal;
    }
    EXPECT_EQ(Regex("([\\$£€]?\\d+)-([\\$£€]?\\d+)").replaceAll("5-10 and $5-$10", "$1 to $2"),
              "5 to 10 and $5 to $10");
    EXPECT_EQ(Regex("etc", Regex::Case::insensitive).replaceAll("ETC Etc", "x"), "x x");
    EXPECT_THROW(Regex("(unclosed"), RegexError);
}

TEST(RegexTest, KeepsIcuMeaningOfWordBoundariesDigitsAndSpaces) {
    // \d takes any decimal digit, \b none after a full stop and space.
    EXPECT_EQ(Regex("\\d+").findAll("٣٤ 5")->size(), 2u);
    EXPECT_TRUE(Regex("\\b\\.5").findAll("a .5")->empty());
    EXPECT_EQ(Regex("\\s").findAll("a\u00a0b")->size(), 1u);
}

TEST(RegexTest, GivesUpOnHostileTextInsteadOfCrashing) {
    const std::string hostile(1 << 20, 'a');
    EXPECT_FALSE(Regex("(a|aa)+$").findAll(hostile + "b"));
}

TEST(RegexTest, SpanMatcherMatchesWholeStretchesOnly) {
    const Regex pattern("<b\\s+([^>]+)>");
    const std::string in = "é<b x>é<b y>";
    RegexSpanMatcher matcher(pattern, in);
    const auto first = matcher.matchExactly(2, 7);
    ASSERT_TRUE(first);
    EXPECT_EQ(*first->group(in, 1), "x");
    EXPECT_EQ(*matcher.matchExactly(9, 14)->group(in, 1), "y");
    EXPECT_FALSE(matcher.matchExactly(2, 8));   // more than the match
    EXPECT_FALSE(matcher.matchExactly(1, 7));   // inside the é
    EXPECT_FALSE(matcher.matchExactly(9, 15));  // past the end
}

TEST(UnicodeTest, IllFormedUtf8BecomesReplacementCharacters) {
    EXPECT_EQ(wellFormedUtf8("é\u00A0x"), "é\u00A0x");
    EXPECT_EQ(wellFormedUtf8("a\xFF"
                             "b\xE2\x80"
                             "c\xED\xA0\x80"),
              "a\uFFFD"
              "b\uFFFD"
              "c\uFFFD\uFFFD\uFFFD");
}

TEST(RegexWordBoundaryTest, AgreesWithIcu) {
    const Regex boundary("\\b");
    for (const std::string in : {"Dr. Smith", "twenty-five km", "e\u0301t\u00e9 x", "a_b 3.5,", " \u200d", ""}) {
        const auto matches = boundary.findAll(in);
        ASSERT_TRUE(matches);
        std::vector<std::size_t> expected;
        for (const auto& match : *matches) expected.push_back(match.whole.begin);
        std::vector<std::size_t> actual;
        for (std::size_t i = 0; i <= in.size(); ++i)
            if ((i == in.size() || (static_cast<unsigned char>(in[i]) & 0xC0) != 0x80) && isRegexWordBoundary(in, i))
                actual.push_back(i);
        EXPECT_EQ(actual, expected) << in;
    }
}

TEST(UnicodeTest, PropertiesCaseAndForms) {
    EXPECT_TRUE(isAlphabetic(U'é'));
    EXPECT_FALSE(isAlphabetic(U'5'));
    EXPECT_TRUE(hasNumericType(U'½'));
    EXPECT_TRUE(hasNumericType(U'٣'));
    EXPECT_FALSE(hasNumericType(U'-'));
    EXPECT_TRUE(isWhiteSpace(U'\u2028'));
    EXPECT_TRUE(isEmoji(U'😀'));
    EXPECT_TRUE(isEmojiPresentation(U'😀'));
    EXPECT_FALSE(isEmojiPresentation(U'#'));
    EXPECT_EQ(generalCategory(U'\u0301'), GeneralCategory::nonSpacingMark);
    EXPECT_EQ(composed("e\u0301"), "\u00e9");
    // Locale-free: no Turkish dotless i, whatever the user's locale.
    EXPECT_EQ(lowercased("ORDINAL İ"), "ordinal i\u0307");
    EXPECT_EQ(caseFolded("Stra\u00dfe"), "strasse");
    EXPECT_EQ(firstScalar("€5"), U'€');
}

TEST(UnicodeTest, CharactersAreGraphemeClustersAsWritten) {
    const auto clusters = characters("e\u0301👍🏽 A");
    ASSERT_EQ(clusters.size(), 4u);
    EXPECT_EQ(clusters[0], "e\u0301");
    EXPECT_EQ(clusters[1], "👍🏽");
    EXPECT_EQ(clusters[2], " ");
    EXPECT_TRUE(characters("").empty());
}

TEST(SpellOutTest, EnglishRulesAndNoDigitsForResults) {
    const SpellOutFormatter formatter("en_US_POSIX");
    const struct {
        std::int64_t value;
        std::optional<std::string> words;
    } cases[] = {
        {0, "zero"},
        {21, "twenty-one"},
        {112, "one hundred twelve"},
        {1234, "one thousand two hundred thirty-four"},
        {-5, "minus five"},
        {1990, "one thousand nine hundred ninety"},
        {999999999999999999,
         "nine hundred ninety-nine quadrillion nine hundred ninety-nine trillion nine hundred "
         "ninety-nine billion nine hundred ninety-nine million nine hundred ninety-nine thousand "
         "nine hundred ninety-nine"},
        {1000000000000000000, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(formatter.string(c.value), c.words) << c.value;
}

}  // namespace
}  // namespace platform::text
