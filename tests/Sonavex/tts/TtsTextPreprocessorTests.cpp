#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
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
        {"-5", "minus five", {}},
        {"[NASA](nasa) and [x]( two words ) and [x]( )!", "nasa and two words and !", {}},
        {"[word](x) [word] (/x/) [](/x/) [word](//)", "x [word] (/x/) [](/x/) [word](//)", {}},
        {"[ab](/)", "/", {}},
        {"[" + std::string(256, 'a') + "](x)", "x", {}},
        {"[" + std::string(257, 'a') + "](x)", "[" + std::string(257, 'a') + "](x)", {}},
        {"[w](" + std::string(512, 'b') + ")", std::string(512, 'b'), {}},
        {"[w](" + std::string(513, 'b') + ")", "[w](" + std::string(513, 'b') + ")", {}},
    });
}

// Everyday written numbers, each read as a listener says it: one row as
// people write the form, one or more at its edge.
TEST(TtsTextPreprocessorTest, ReadsEverydayNumbersAsPeopleSayThem) {
    expectPreprocessed({
        // Clock times: 24-hour with or without seconds; am and pm as letters.
        {"The bus leaves at 18:20.", "The bus leaves at eighteen twenty.", {}},
        {"Doors open 6:15am", "Doors open six fifteen a m", {}},
        {"7pm, 7:45PM, 7:00 pm or 9 a.m. sharp", "seven p m, seven forty-five p m, seven p m or nine a m sharp", {}},
        {"Doors open at 9 A.M.", "Doors open at nine a m.", {}},
        {"0:00, 07:05 and 23:59:30", "midnight, seven oh five and twenty-three fifty-nine and thirty seconds", {}},
        // On the hour: "o'clock" up to twelve, "hundred" after it.
        {"13:00, 23:00, 00:00, 12:00 or 1:00",
         "thirteen hundred, twenty-three hundred, midnight, twelve o'clock or one o'clock",
         {}},
        // Seconds after the hour and its minutes, never heard as one count.
        {"13:00:15, 07:00:30, 00:00:30 or 13:05:15",
         "thirteen hundred hours and fifteen seconds, seven o'clock and thirty seconds, midnight and thirty seconds "
         "or thirteen oh five and fifteen seconds",
         {}},
        {"at 7:00:30 pm.", "at seven p m and thirty seconds.", {}},
        // 24:00 ends the day; past it the numbers are no time of day.
        {"24:00, 24:30 or 25:00", "midnight, twenty-four thirty or twenty-five zero", {}},
        // An hour mark after the time belongs to it and is heard as "hours"
        // unless the reading says o'clock or midnight; a word starting with h is no mark.
        {"open until 24:00h, 13:00 hrs or 9:30h.",
         "open until midnight, thirteen hundred hours or nine thirty hours.",
         {}},
        {"Battery life: 9:30 h", "Battery life: nine thirty hours", {}},
        {"Runtime 2:30 h", "Runtime two thirty hours", {}},
        {"Sleep 7:15 hr", "Sleep seven fifteen hours", {}},
        {"Takes 0:45 h", "Takes zero forty-five hours", {}},
        {"at 10:00 h sharp", "at ten o'clock sharp", {}},
        {"13:00h", "thirteen hundred hours", {}},
        {"at 10:00 he left", "at ten o'clock he left", {}},
        // Signs: a hyphen or minus sign that starts a number; a range keeps "to".
        {"It was -8 degrees", "It was minus eight degrees", {}},
        {"-2.5°F", "minus two point five degrees Fahrenheit", {}},
        {"(-3 kg), \u22124 and 5-10", "(minus three kilograms), minus four and five to ten", {}},
        // Ordinals, only with the ending the number takes.
        {"the 2nd floor, the 22nd of June", "the second floor, the twenty-second of June", {}},
        {"1st 3RD 4th 11th 12th 21st 112th",
         "first third fourth eleventh twelfth twenty-first one hundred twelfth",
         {}},
        {"5st and 2th", "5st and 2th", {}},
        // Fractions: small proper ones, alone or after a whole number.
        {"1/3 of the team", "one third of the team", {}},
        {"3/4 cup, 2/3, 1/2 and 1/10.", "three quarters cup, two thirds, one half and one tenth.", {}},
        {"2 1/2 hours", "two and one half hours", {}},
        {"9/11 and 24/7", "nine/eleven and twenty-four/seven", {}},
        // Percentages, with or without a space.
        {"down 4% today", "down four percent today", {}},
        {"4.5 % and 100%.", "four point five percent and one hundred percent.", {}},
        // Dates with a four-digit year: slashes month first unless only the
        // second field can be a month; full stops day first.
        {"on 05/11/2023", "on May eleventh twenty twenty-three", {}},
        {"13/05/2024 and 12/25/2024",
         "thirteenth May twenty twenty-four and December twenty-fifth twenty twenty-four",
         {}},
        {"05.11.2023", "fifth November twenty twenty-three", {}},
        {"31/02/2023", "thirty-one/two/two thousand twenty-three", {}},
        // Dotted runs: network addresses digit by digit, versions as before.
        {"server 10.0.0.254", "server one zero dot zero dot zero dot two five four", {}},
        {"mask 255.255.255.0.", "mask two five five dot two five five dot two five five dot zero.", {}},
        {"1.2.3.256, version 1.2.3.4 and 1.2.3",
         "one point two point three point two five six, version one point two point three point four and one point two "
         "point three",
         {}},
        // Telephone numbers, group by group as written.
        {"call (212) 555-0199", "call two one two, five five five, zero one nine nine", {}},
        {"212-555-0199 or 212.555.0199",
         "two one two, five five five, zero one nine nine or two one two, five five five, zero one nine nine",
         {}},
        {"+1 212 555 0199.", "plus one, two one two, five five five, zero one nine nine.", {}},
        {"+44 20 7946 0018", "plus four four, two zero, seven nine four six, zero zero one eight", {}},
        {"Call +1 (555) 123-4567.", "Call plus one, five five five, one two three, four five six seven.", {}},
        {"+1 212-555-0199", "plus one, two one two, five five five, zero one nine nine", {}},
        // Units per hour and per second.
        {"60 km/h", "sixty kilometers per hour", {}},
        {"9.8 m/s and 1 m/s, in km/h", "nine point eight meters per second and one meter per second, in km/h", {}},
        // Web and e-mail addresses stay whole.
        {"https://example.org/?page=2", "https://example.org/?page=2", {}},
        {"mail user42@example.org or see (www.example.org/2024/05/11).",
         "mail user42@example.org or see (www.example.org/2024/05/11).",
         {}},
        {"[5 pages](https://example.org/5) at 5:30", "https://example.org/5 at five thirty", {}},
        // A link's own words are read, whatever its address; an address runs
        // on over brackets of its own.
        {"Open [www.example.org](site) now.", "Open site now.", {}},
        {"[https://example.org/a](the page)", "the page", {}},
        {"[www.example.org/2](https://example.org/5) or http://[::1]:8080/2024/05/11",
         "https://example.org/5 or http://[::1]:8080/2024/05/11",
         {}},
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

// Every step linear, the megabyte texts take a few seconds of processor time;
// one step gone quadratic takes many minutes. The budget is processor time,
// not time on the clock, so a machine busy with other work cannot spend it
// for the test: the kernel ends the process once its own use runs over.
class ProcessorTimeBudget {
public:
    explicit ProcessorTimeBudget(rlim_t seconds) {
        rusage usage{};
        if (::getrusage(RUSAGE_SELF, &usage) != 0 || ::getrlimit(RLIMIT_CPU, &previous_) != 0)
            throw std::runtime_error("the processor time used so far could not be read");
        struct sigaction onExceeded {};
        onExceeded.sa_handler = &exceeded;
        sigemptyset(&onExceeded.sa_mask);
        ::sigaction(SIGXCPU, &onExceeded, &previousHandler_);
        // The limit counts whole seconds of everything the process used, so
        // the budget starts from what earlier tests of this process spent.
        const rlim_t used = static_cast<rlim_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + 1;
        rlimit budget = previous_;
        budget.rlim_cur = used + seconds;
        if (previous_.rlim_max != RLIM_INFINITY && budget.rlim_cur > previous_.rlim_max)
            budget.rlim_cur = previous_.rlim_max;
        if (::setrlimit(RLIMIT_CPU, &budget) != 0) {
            ::sigaction(SIGXCPU, &previousHandler_, nullptr);
            throw std::runtime_error("the processor time limit could not be set");
        }
    }
    ProcessorTimeBudget(const ProcessorTimeBudget&) = delete;
    ProcessorTimeBudget& operator=(const ProcessorTimeBudget&) = delete;
    ~ProcessorTimeBudget() {
        ::setrlimit(RLIMIT_CPU, &previous_);
        ::sigaction(SIGXCPU, &previousHandler_, nullptr);
    }

private:
    static void exceeded(int) {
        static constexpr char message[] =
            "\nThe hostile texts used up their processor time: a step is no longer linear in its text\n";
        [[maybe_unused]] const auto written = ::write(STDERR_FILENO, message, sizeof message - 1);
        ::_exit(1);
    }

    rlimit previous_{};
    struct sigaction previousHandler_ {};
};

TEST(TtsTextPreprocessorTest, MegabyteHostileTextsEndWithADefinedResult) {
    const ProcessorTimeBudget budget(60);
    for (const std::string& unchanged : {
             repeated("<sub a", kMegabyte),
             repeated("<phoneme ph='x'", kMegabyte) + ">",
             repeated("[a](", kMegabyte),
             repeated("[a](/", kMegabyte) + "/",
             repeated("word ", kMegabyte) + "<",
             repeated("word ", kMegabyte) + "[",
             repeated(std::string(200000, '7') + " ", kMegabyte),
             "see https://a" + std::string(kMegabyte, ')'),
             "see https://a" + std::string(kMegabyte, ']'),
         }) {
        const auto result = TtsTextPreprocessor::preprocessDetailed(unchanged);
        EXPECT_EQ(result.text, unchanged) << unchanged.substr(0, 20);
        EXPECT_TRUE(result.phoneticOverrides.empty());
    }

    const std::string letters(4 * kMegabyte, 'a');
    EXPECT_EQ(TtsTextPreprocessor::preprocessDetailed(letters + " 1.2.3.4").text,
              letters + " one dot two dot three dot four");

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
