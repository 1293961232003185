#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Sonavex/tts/SSMLTypes.h"
#include "Sonavex/tts/TtsTextPreprocessor.h"
#include "platform/text/Regex.h"
#include "platform/text/Unicode.h"

namespace sonavex {
namespace {

struct Expected {
    std::int64_t wordIndex;
    std::string word;
    std::string raw;
};

struct PreprocessCase {
    std::string in;
    std::string text;
    std::vector<Expected> overrides;
};

void expectPreprocessed(const std::vector<PreprocessCase>& cases) {
    for (const auto& c : cases) {
        const TtsPreprocessingResult result = TtsTextPreprocessor::preprocessDetailed(c.in);
        EXPECT_EQ(result.text, c.text) << c.in;
        ASSERT_EQ(result.phoneticOverrides.size(), c.overrides.size()) << c.in;
        for (std::size_t i = 0; i < c.overrides.size(); ++i) {
            EXPECT_EQ(result.phoneticOverrides[i].wordIndex, c.overrides[i].wordIndex) << c.in << " #" << i;
            EXPECT_EQ(result.phoneticOverrides[i].word, c.overrides[i].word) << c.in << " #" << i;
            EXPECT_EQ(result.phoneticOverrides[i].raw, c.overrides[i].raw) << c.in << " #" << i;
        }
    }
}

TEST(TtsTextPreprocessorTest, RewritesTextInTheStepsOrder) {
    expectPreprocessed({
        {"Hello there, friend.", "Hello there, friend.", {}},
        {"it\u2019s \u201Cfine\u201D", "it's \"fine\"", {}},
        {"<sub alias=\u201Cx\u201D>y</sub>", "x", {}},
        {"1,000,000 people, roughly", "one million people, roughly", {}},
        {"2020-2021", "two thousand twenty to two thousand twenty-one", {}},
        {"2024-01-15", "January fifteenth twenty twenty-four", {}},
        {"on 2024-02-29, not 2023-02-29",
         "on February twenty-ninth twenty twenty-four, not two thousand twenty-three to two-twenty-nine",
         {}},
        {"2024-13-01", "two thousand twenty-four to thirteen-one", {}},
        {"5 in the morning, 1 in 10 people", "five in the morning, one in ten people", {}},
        {"the 1990s", "the nineteen nineties", {}},
        {"3.5, then .5", "three point five, then point five", {}},
        {"$5-$10", "five dollars to ten dollars", {}},
        {"-5", "-five", {}},
        {"[NASA](nasa) and [x]( two words ) and [x]( )!", "nasa and two words and !", {}},
        {"[word](x) [word] (/x/) [](/x/) [word](//)", "x [word] (/x/) [](/x/) [word](//)", {}},
        {"[ab](/)", "/", {}},
        {"[" + std::string(256, 'a') + "](x)", "x", {}},
        {"[" + std::string(257, 'a') + "](x)", "[" + std::string(257, 'a') + "](x)", {}},
        {"[w](" + std::string(512, 'b') + ")", std::string(512, 'b'), {}},
        {"[w](" + std::string(513, 'b') + ")", "[w](" + std::string(513, 'b') + ")", {}},
    });
}

TEST(TtsTextPreprocessorTest, InlineOverridesTakeTheirWordsIndex) {
    expectPreprocessed({
        {"I say [tomato](/təmˈAtO/) today", "I say tomato today", {{2, "tomato", "təmˈAtO"}}},
        {"re[do](/dU/)", "redo", {{1, "do", "dU"}}},
        {"[New York](/nu jɔɹk/) is big", "New York is big", {{0, "New York", "nu jɔɹk"}}},
        {"[wo[rd](/x/)", "[word", {{1, "rd", "x"}}},
        {"[ e\u0301 ](/e/) [ ](/x/)", "\u00E9 [ ](/x/)", {{0, "\u00E9", "e"}}},
        {"I have 3 <phoneme ph='k'>cats</phoneme> and [dogs](/d/)",
         "I have three cats and dogs",
         {{3, "cats", "k"}, {5, "dogs", "d"}}},
    });
}

TEST(TtsTextPreprocessorTest, InlineOverrideTokensSplitAtWhitespaceAndKeepEveryScalar) {
    const auto plain = TtsTextPreprocessor::preprocessDetailed("[tomato](/təmˈAtO/)").phoneticOverrides;
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].tokens, std::vector<std::string>{"təmˈAtO"});
    EXPECT_EQ(plain[0].scalarTokens, (std::vector<std::string>{"t", "ə", "m", "ˈ", "A", "t", "O"}));

    const auto spaced = TtsTextPreprocessor::preprocessDetailed("[tomato]( / t ə m A t O / )").phoneticOverrides;
    ASSERT_EQ(spaced.size(), 1u);
    EXPECT_EQ(spaced[0].raw, "t ə m A t O");
    EXPECT_EQ(spaced[0].tokens, (std::vector<std::string>{"t", "ə", "m", "A", "t", "O"}));
    EXPECT_EQ(spaced[0].scalarTokens.size(), 11u);
    EXPECT_EQ(spaced[0].scalarTokens[1], " ");
}

// Forced pronunciations from SSML index words of the final text, after
// amounts, units and numbers have been worded.
TEST(TtsTextPreprocessorTest, SsmlOverridesFollowTheirWordThroughEveryStep) {
    expectPreprocessed({
        {"$5 <phoneme ph=\"x\">tomato</phoneme>", "five dollars tomato", {{2, "tomato", "x"}}},
        {"<sub alias=\"World Wide Web\">WWW</sub> <phoneme ph=\"x\">site</phoneme>",
         "World Wide Web site",
         {{3, "site", "x"}}},
        {"25kg <phoneme ph='d'>dogs</phoneme> at 5:30 <phoneme ph='e'>end</phoneme>",
         "twenty-five kilograms dogs at five thirty end",
         {{3, "dogs", "d"}, {7, "end", "e"}}},
        {"$<phoneme ph='f'>5</phoneme> <phoneme ph='a'>apples</phoneme>",
         "five dollars apples",
         {{0, "5", "f"}, {2, "apples", "a"}}},
        {"[w](<phoneme ph='p'>alias</phoneme>) next", "alias next", {{0, "alias", "p"}}},
        {"<phoneme ph=\"s\">[tomato](/t/)</phoneme>", "tomato", {{0, "[tomato](/t/)", "s"}, {0, "tomato", "t"}}},
        {"re[do](/dU/) <phoneme ph='x'>y</phoneme>", "redo y", {{1, "do", "dU"}, {2, "y", "x"}}},
        {"<speak><p><s>At 5:30 <phoneme ph='t'>tomato</phoneme></s><s>then <phoneme "
         "ph='e'>end</phoneme></s></p></speak>",
         "At five thirty tomato then end",
         {{3, "tomato", "t"}, {5, "end", "e"}}},
        {"😀 $5 𝒳 [go](/ɡoʊ/) <phoneme ph='t'>10</phoneme>",
         "😀 five dollars 𝒳 go ten",
         {{4, "go", "ɡoʊ"}, {5, "10", "t"}}},
    });
}

TEST(TtsTextPreprocessorTest, MergesOverrideListsSsmlFirstOnATie) {
    const auto at = [](std::int64_t index, std::string raw) { return TtsPhoneticOverride{index, {raw}, {}, raw, "w"}; };
    const auto merged = TtsTextPreprocessor::mergePhoneticOverrides({at(0, "s0"), at(2, "s2"), at(9, "s9")},
                                                                    {at(2, "m2"), at(3, "m3")});
    std::vector<std::string> order;
    for (const auto& o : merged) order.push_back(o.raw);
    EXPECT_EQ(order, (std::vector<std::string>{"s0", "s2", "m2", "m3", "s9"}));
}

// What the alias pattern's own search and the override walk, each written
// the plain way, make of a text without numbers or abbreviations.
std::string plainAliasStep(const std::string& text) {
    const auto matches = TtsTextPreprocessor::aliasRegex().findAll(text);
    std::string out = text;
    for (auto match = matches->rbegin(); match != matches->rend(); ++match) {
        std::string alias(*match->group(text, 1));
        while (!alias.empty() && platform::text::isWhiteSpace(static_cast<unsigned char>(alias.back())))
            alias.pop_back();
        while (!alias.empty() && platform::text::isWhiteSpace(static_cast<unsigned char>(alias.front())))
            alias.erase(0, 1);
        if (alias.size() >= 2 && alias.front() == '/' && alias.back() == '/') continue;
        out.replace(match->whole.begin, match->whole.end - match->whole.begin, alias);
    }
    return out;
}

std::string trimmedAscii(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(0, 1);
    return s;
}

std::optional<std::pair<std::string, std::size_t>> plainSpan(const std::string& s, std::size_t start,
                                                             std::string& raw) {
    std::size_t i = start + 1;
    while (i < s.size() && s[i] != ']') {
        if (s[i] == '[') return std::nullopt;
        ++i;
    }
    if (i >= s.size() || i + 1 >= s.size() || s[i + 1] != '(') return std::nullopt;
    const std::size_t close = s.find(')', i + 2);
    if (close == std::string::npos) return std::nullopt;
    const std::string inner = trimmedAscii(s.substr(i + 2, close - i - 2));
    if (inner.empty() || inner.front() != '/' || inner.back() != '/' || inner.size() < 2) return std::nullopt;
    raw = trimmedAscii(inner.substr(1, inner.size() - 2));
    if (raw.empty()) return std::nullopt;
    return std::make_pair(s.substr(start + 1, i - start - 1), close + 1);
}

TEST(TtsTextPreprocessorTest, BracketScansAgreeWithThePlainSteps) {
    const std::vector<std::string> pieces = {"[", "]", "(", ")", " ", "/", "a", "b", "\t", "](", "(/", "/)", "x y"};
    std::mt19937 random(60);
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];

        const std::string aliased = plainAliasStep(text);
        std::string expected;
        std::vector<std::pair<std::int64_t, std::string>> expectedOverrides;
        TtsWordCounter counter(true);
        for (std::size_t i = 0; i < aliased.size();) {
            std::string raw;
            if (aliased[i] == '[') {
                if (auto span = plainSpan(aliased, i, raw); span && !trimmedAscii(span->first).empty()) {
                    counter.endWord();
                    expectedOverrides.emplace_back(counter.wordsBefore(), raw);
                    const std::string word = trimmedAscii(span->first);
                    for (char c : word) counter.add(std::string(1, c));
                    expected += word;
                    i = span->second;
                    continue;
                }
            }
            counter.add(std::string(1, aliased[i]));
            expected += aliased[i++];
        }

        const auto result = TtsTextPreprocessor::preprocessDetailed(text);
        ASSERT_EQ(result.text, expected) << "'" << text << "'";
        std::vector<std::pair<std::int64_t, std::string>> overrides;
        for (const auto& o : result.phoneticOverrides) overrides.emplace_back(o.wordIndex, o.raw);
        ASSERT_EQ(overrides, expectedOverrides) << "'" << text << "'";
    }
}

std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

constexpr std::size_t kMegabyte = 1 << 20;

TEST(TtsTextPreprocessorTest, MegabyteHostileTextsEndWithADefinedResult) {
    for (const std::string& unchanged : {
             repeated("<sub a", kMegabyte),
             repeated("<phoneme ph='x'", kMegabyte) + ">",
             repeated("[a](", kMegabyte),
             repeated("[a](/", kMegabyte) + "/",
             repeated("word ", kMegabyte) + "<",
             repeated("word ", kMegabyte) + "[",
             repeated(std::string(200000, '7') + " ", kMegabyte),
         }) {
        const auto result = TtsTextPreprocessor::preprocessDetailed(unchanged);
        EXPECT_EQ(result.text, unchanged) << unchanged.substr(0, 20);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }

    // Only the innermost element of a nest is one.
    std::string nest;
    std::string nestResult;
    for (int i = 0; i < 10000; ++i) nest += "<sub alias='x'>";
    nestResult = nest.substr(15) + "x";
    nest += "y";
    for (int i = 0; i < 10000; ++i) {
        nest += "</sub>";
        if (i > 0) nestResult += "</sub>";
    }
    const std::size_t copies = kMegabyte / nest.size() + 1;
    EXPECT_EQ(TtsTextPreprocessor::preprocessDetailed(repeated(nest, copies * nest.size())).text,
              repeated(nestResult, copies * nestResult.size()));

    const auto invalid =
        TtsTextPreprocessor::preprocessDetailed(repeated("\xFF"
                                                         "a\xE2\x80 ",
                                                         kMegabyte));
    EXPECT_EQ(invalid.text, repeated("\uFFFD"
                                     "a\uFFFD ",
                                     invalid.text.size()));
    EXPECT_EQ(platform::text::wellFormedUtf8(invalid.text), invalid.text);

    const std::size_t elements = 100000;
    const auto phonemes =
        TtsTextPreprocessor::preprocessDetailed(repeated("<phoneme ph=\"p\">w</phoneme> ", elements * 28));
    EXPECT_EQ(phonemes.text, repeated("w ", elements * 2));
    ASSERT_EQ(phonemes.phoneticOverrides.size(), elements);
    EXPECT_EQ(phonemes.phoneticOverrides.front().wordIndex, 0);
    EXPECT_EQ(phonemes.phoneticOverrides.back().wordIndex, static_cast<std::int64_t>(elements - 1));
}

}  // namespace
}  // namespace sonavex
