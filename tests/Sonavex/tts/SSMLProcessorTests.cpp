#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Sonavex/tts/SSMLProcessor.h"
#include "Sonavex/tts/SSMLTagParser.h"
#include "Sonavex/tts/SSMLTypes.h"
#include "platform/text/Regex.h"

namespace sonavex {
namespace {

struct Expected {
    std::int64_t wordIndex;
    std::string word;
    std::string raw;
    std::vector<std::string> tokens;
};

struct SSMLCase {
    std::string in;
    std::string text;
    std::vector<Expected> overrides;
};

void expectProcessed(const std::vector<SSMLCase>& cases) {
    for (const auto& c : cases) {
        const SSMLProcessingResult result = SSMLProcessor::process(c.in);
        EXPECT_EQ(result.text, c.text) << c.in;
        ASSERT_EQ(result.phoneticOverrides.size(), c.overrides.size()) << c.in;
        for (std::size_t i = 0; i < c.overrides.size(); ++i) {
            const auto& got = result.phoneticOverrides[i];
            EXPECT_EQ(got.wordIndex, c.overrides[i].wordIndex) << c.in;
            EXPECT_EQ(got.word, c.overrides[i].word) << c.in;
            EXPECT_EQ(got.raw, c.overrides[i].raw) << c.in;
            EXPECT_EQ(got.tokens, c.overrides[i].tokens) << c.in;
        }
    }
}

TEST(SSMLProcessorTest, RewritesTheThreeElementsAndLeavesOtherMarkup) {
    const std::vector<SSMLCase> cases = {
        {"Hello world", "Hello world", {}},
        {"\xFF<sub alias='a'>b</sub>\xC3",
         "\uFFFD"
         "a\uFFFD",
         {}},
        {"\xFF no markup", "\uFFFD no markup", {}},
        {"<speak>Hi <sub alias=\"there\">X</sub></speak>", "Hi there", {}},
        {"<root>Hi <sub alias=\"there\">X</sub></root>", "<root>Hi there</root>", {}},
        {"<sub alias=\"World Wide Web\">WWW</sub> rocks", "World Wide Web rocks", {}},
        {"<SUB ALIAS='x'>y</Sub>", "x", {}},
        {"<sub\nalias='x'\n>y</sub>", "x", {}},
        {"<sub>UN</sub>", "<sub>UN</sub>", {}},
        {"<sub title=\"x\">UN</sub>", "<sub title=\"x\">UN</sub>", {}},
        {"<sub >UN</sub>", "<sub >UN</sub>", {}},
        {"<subway alias='x'>y</subway>", "<subway alias='x'>y</subway>", {}},
        {"<phoneme ph=\"p\"/>", "<phoneme ph=\"p\"/>", {}},
        {"<sub alias='a'>x</sub><sub alias='b'>y</sub>", "ab", {}},
        {"<sub alias=\"x'>y</sub>", "x", {}},
        {"<sub alias='x'><phoneme ph='p'>w</phoneme></sub>", "<sub alias='x'>w</sub>", {{3, "w", "p", {"p"}}}},
        {"<say-as interpret-as=\"characters\">ABC</say-as>", "A B C", {}},
        {"<say-as interpret-as=\"no-such-kind\">as is </say-as>", "as is ", {}},
        {"<sub alias='gone'></sub>|<say-as interpret-as='cardinal'></say-as>|", "gone||", {}},
        {"I say <phoneme alphabet=\"ipa\" ph=\"təˈmeɪtoʊ\">tomato</phoneme>.",
         "I say tomato.",
         {{2, "tomato", "təˈmeɪtoʊ", {"təˈmeɪtoʊ"}}}},
        {"I say <phoneme ph=\"a\">tomato</phoneme> and you say <phoneme ph=\"b\">tomato</phoneme>.",
         "I say tomato and you say tomato.",
         {{2, "tomato", "a", {"a"}}, {6, "tomato", "b", {"b"}}}},
        {"<sub alias=\"World Wide Web\">WWW</sub> <phoneme ph=\"x\">site</phoneme>",
         "World Wide Web site",
         {{3, "site", "x", {"x"}}}},
        {"un<phoneme ph=\"p\">do</phoneme>", "undo", {{0, "do", "p", {"p"}}}},
        {"<phoneme ph=\" t ə m \">\t tom </phoneme>", "\t tom ", {{0, "tom", " t ə m ", {"t", "ə", "m"}}}},
        {"<phoneme ph=\"it's\">it is</phoneme>", "it is", {{0, "it is", "it", {"it"}}}},
        {"don't R2D2 well-known 🙂x <phoneme ph=\"p\">w</phoneme>",
         "don't R2D2 well-known 🙂x w",
         {{5, "w", "p", {"p"}}}},
        {"<phoneme ph=\"\"></phoneme>", "", {{0, "", "", {""}}}},
    };
    expectProcessed(cases);
}

// Standard documents: structure tags give way to their text, a closing
// paragraph or sentence and a break keep words apart, and references are
// decoded once the elements were found.
TEST(SSMLProcessorTest, SpeaksTheTextOfStandardDocuments) {
    const std::vector<SSMLCase> cases = {
        {"<speak>Hello <sub alias=\"x\">y</sub></speak>", "Hello x", {}},
        {"<speak version=\"1.1\" xml:lang=\"en-US\"><p><s>One.</s><s>Two</s></p><p>Three</p></speak>",
         "One. Two Three",
         {}},
        {"Wait<break time=\"500ms\"/>now<BREAK/>then <break strength='weak'></break> end", "Wait now then  end", {}},
        {"<prosody rate=\"slow\" pitch=\"+10%\">slowly</prosody>, <emphasis level=\"strong\">really</emphasis>",
         "slowly, really",
         {}},
        {"<voice name=\"a\"><lang xml:lang=\"fr-FR\">bonjour</lang></voice><mark name=\"m1\"/>!", "bonjour!", {}},
        {"<sub alias=\"x\"><emphasis>y</emphasis></sub>", "x", {}},
        {"AT&amp;T &lt;3 &gt; &quot;q&quot; &apos;a&apos; &#65;&#x42;&#X43; &#x1F600;",
         "AT&T <3 > \"q\" 'a' ABC 😀",
         {}},
        {"&lt;sub alias='x'&gt;y&lt;/sub&gt;", "<sub alias='x'>y</sub>", {}},
        {"&amp;amp; &nbsp; &#0; &#xD800; &#x110000; &#12a; & alone &",
         "&amp; &nbsp; &#0; &#xD800; &#x110000; &#12a; & alone &",
         {}},
        {"<sub alias=\"Q&amp;A\">qa</sub> <say-as interpret-as=\"characters\">a&amp;b</say-as>", "Q&A a & b", {}},
        {"<speak><s>I say <phoneme ph=\"t&#601;\">tomato</phoneme></s><s>now</s></speak>",
         "I say tomato now",
         {{2, "tomato", "tə", {"tə"}}}},
        {"<speak>&lt;<phoneme ph=\"p\">w&amp;x</phoneme></speak>", "<w&x", {{0, "w&x", "p", {"p"}}}},
        {"<spoken>a</spoken> <s-x>b</s-x> <p/> x < p > y", "<spoken>a</spoken> <s-x>b</s-x>  x < p > y", {}},
    };
    expectProcessed(cases);
}

TEST(SSMLProcessorTest, ScalarTokensKeepEveryScalarOfThePhValue) {
    const auto result = SSMLProcessor::process("<phoneme ph=\" t ə m \">tom</phoneme>");
    ASSERT_EQ(result.phoneticOverrides.size(), 1u);
    EXPECT_EQ(result.phoneticOverrides[0].scalarTokens, (std::vector<std::string>{" ", "t", " ", "ə", " ", "m", " "}));
}

TEST(SSMLProcessorTest, OverridesOnOneWordKeepTheLaterElementFirst) {
    // Both contents start the same word: the empty one at the start of "b".
    const auto result = SSMLProcessor::process("<phoneme ph=\"1\"></phoneme><phoneme ph=\"2\">b</phoneme>");
    ASSERT_EQ(result.phoneticOverrides.size(), 2u);
    EXPECT_EQ(result.phoneticOverrides[0].raw, "2");
    EXPECT_EQ(result.phoneticOverrides[1].raw, "1");
}

TEST(SSMLTagParserTest, ReadsAttributesAndListsTheLastElementFirst) {
    const std::string text =
        "<say-as interpret-as='date' format='mdy'>1/2/2024</say-as> <phoneme ph='p'>w</phoneme> "
        "<say-as interpret-as='digits'>12</say-as> <sub alias='a'>b</sub> <phoneme ALPHABET='x-sampa' "
        "ph='q'>v</phoneme>";
    const auto tags = SSMLTagParser::parse(text);
    ASSERT_EQ(tags.size(), 5u);
    for (std::size_t i = 1; i < tags.size(); ++i) EXPECT_GT(tags[i - 1].range.begin, tags[i].range.begin);
    EXPECT_EQ(tags[0].type, SSMLParsedTag::TagType(SSMLParsedTag::Phoneme{"x-sampa", "q", "v"}));
    EXPECT_EQ(tags[1].type, SSMLParsedTag::TagType(SSMLParsedTag::Sub{"a", "b"}));
    EXPECT_EQ(tags[2].type, SSMLParsedTag::TagType(SSMLParsedTag::SayAs{"digits", std::nullopt, "12"}));
    EXPECT_EQ(tags[3].type, SSMLParsedTag::TagType(SSMLParsedTag::Phoneme{"ipa", "p", "w"}));
    EXPECT_EQ(tags[4].type, SSMLParsedTag::TagType(SSMLParsedTag::SayAs{"date", "mdy", "1/2/2024"}));
    EXPECT_EQ(text.substr(tags[4].range.begin, tags[4].range.end - tags[4].range.begin),
              "<say-as interpret-as='date' format='mdy'>1/2/2024</say-as>");
}

// The parser finds its candidates itself; it must find exactly what each
// element pattern's own search finds, on texts full of near misses.
TEST(SSMLTagParserTest, FindsWhatThePatternsFind) {
    const std::vector<std::string> pieces = {"<",        ">",      "</",        "sub",        "SUB",
                                             "phoneme",  "say-as", " ",         "\n",         "x",
                                             "/",        "ſub",    "alias='a'", "ph=\"p\"",   "interpret-as='digits'",
                                             "<sub ",    "</sub>", "<phoneme ", "</phoneme>", "<say-as ",
                                             "</say-as>"};
    const std::vector<std::pair<std::string, std::string>> patterns = {
        {"<phoneme\\s+([^>]+)>([^<]*)</phoneme>", "ph"},
        {"<sub\\s+([^>]+)>([^<]*)</sub>", "alias"},
        {"<say-as\\s+([^>]+)>([^<]*)</say-as>", "interpret-as"}};
    std::mt19937 random(60);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 14);
        for (int i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
        std::vector<std::size_t> expected;
        for (const auto& [source, required] : patterns) {
            const platform::text::Regex pattern(source, platform::text::Regex::Case::insensitive);
            const platform::text::Regex attribute("\\b" + required + "\\s*=\\s*[\"']([^\"']*)[\"']",
                                                  platform::text::Regex::Case::insensitive);
            const auto matches = pattern.findAll(text);
            for (const auto& match : *matches)
                if (!attribute.findAll(*match.group(text, 1))->empty()) expected.push_back(match.whole.begin);
        }
        std::sort(expected.rbegin(), expected.rend());
        std::vector<std::size_t> found;
        for (const auto& tag : SSMLTagParser::parse(text)) found.push_back(tag.range.begin);
        ASSERT_EQ(found, expected) << text;
    }
}

TEST(SSMLTypesTest, WordCharactersAndEmoji) {
    for (const char* c : {"'", "\u02BC", "\u201B", "\u2035", "\u2032"}) EXPECT_TRUE(isPhoneticApostrophe(c)) << c;
    EXPECT_FALSE(isPhoneticApostrophe("\u2019"));
    for (const char* c : {"🙂", "7", "#", "*", "👍🏽", "❤️"}) EXPECT_TRUE(isEmoji(c)) << c;
    for (const char* c : {"a", "-", " ", "é"}) EXPECT_FALSE(isEmoji(c)) << c;
}

TEST(SSMLProcessorTest, TokenizesPhonemesAtSpaces) {
    EXPECT_EQ(SSMLProcessor::tokenizePhonemes(" \t"), std::vector<std::string>{""});
    EXPECT_EQ(SSMLProcessor::tokenizePhonemes("a\tb"), std::vector<std::string>{"a\tb"});
    EXPECT_EQ(SSMLProcessor::tokenizePhonemes("\ta  b "), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace sonavex
