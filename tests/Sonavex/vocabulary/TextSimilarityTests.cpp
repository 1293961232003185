// The text primitives the vocabulary rescorer decides with: edit distance in
// user-perceived characters, normalisation, similarity, a term's forms, timed
// words from recogniser tokens, capitalisation and the adaptive weight.
#include <gtest/gtest.h>

#include "Sonavex/vocabulary/StringUtils.h"
#include "Sonavex/vocabulary/VocabularyRescorer.h"
#include "tests/Sonavex/vocabulary/RescorerTestSupport.h"

using namespace sonavex;
using Rescorer = VocabularyRescorer;

TEST(StringUtils, CountsEditsInCanonicallyEqualCharacters) {
    struct Case {
        std::string first, second;
        int distance;
    };
    const std::vector<Case> cases{
        {"", "abc", 3},
        {"abc", "", 3},
        {"flaw", "lawn", 2},
        {"ab", "ba", 2},
        {"caf\u00E9", "cafe\u0301", 0},
        {"cafe\u0301s", "cafes", 1},
        {"\U0001F44D\U0001F3FD", "\U0001F44D", 1},
        {"a\r\nb", "a\nb", 1},
        {"Data", "data", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StringUtils::levenshteinDistance(c.first, c.second), c.distance) << c.first << " / " << c.second;
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{1, 2, 3}, std::vector<int>{2, 3, 4}), 2);
    EXPECT_EQ(StringUtils::levenshteinDistance(std::vector<int>{}, std::vector<int>{7, 7}), 2);
}

TEST(VocabularyRescorerText, NormalisesAndComparesTexts) {
    const std::vector<std::pair<std::string, std::string>> normalized{
        {"  Hello,   World!  ", "hello world"},
        {"U.S.A.", "usa"},
        {"rock-n-roll", "rock-n-roll"},
        {"don't", "don't"},
        {"hello,world", "helloworld"},
        {"?!...", ""},
        {"one\r\ntwo", "one two"},
        {"\tlead", "lead"},
        {"a\u00A0b", "ab"},
        {"\u00C9T\u00C9 2", "\u00E9t\u00E9 2"},
        {"x \t\n y", "x y"},
    };
    for (const auto& [text, expected] : normalized) EXPECT_EQ(Rescorer::normalizeForSimilarity(text), expected) << text;

    EXPECT_EQ(Rescorer::stringSimilarity("", ""), 1.0f);
    EXPECT_EQ(Rescorer::stringSimilarity("Data", "data"), 1.0f);
    EXPECT_EQ(Rescorer::stringSimilarity("cat", "cart"), 0.75f);
    EXPECT_EQ(Rescorer::stringSimilarity("abc", ""), 0.0f);
    EXPECT_EQ(Rescorer::stringSimilarity("CAF\u00C9", "cafe\u0301"), 1.0f);
}

TEST(VocabularyRescorerText, JoinsTokensIntoTimedWords) {
    using W = Rescorer::WordTiming;
    const auto t = [](std::string token, double start, double end) { return TokenTiming{token, 0, start, end, 1}; };
    struct Case {
        std::vector<TokenTiming> tokens;
        std::vector<W> words;
    };
    const std::vector<Case> cases{
        {{t("\u2581Hel", 0, 1), t("lo", 1, 2), t("\u2581world", 2, 3)}, {{"Hello", 0, 2}, {"world", 2, 3}}},
        {{t("\u2581Hel", 0, 1), t("<blank>", 1, 1.5), t("lo", 1.5, 2), t("<pad>", 2, 2), t("\u2581world", 2, 3)},
         {{"Hello", 0, 2}, {"world", 2, 3}}},
        {{t("Hel", 0, 1), t("lo", 1, 2), t(" there", 2, 3)}, {{"Hello", 0, 2}, {"there", 2, 3}}},
        {{t("\u2581", 0, 1), t("go", 1, 2), t("", 2, 3)}, {{"go", 1, 2}}},
        {{t("<blank>", 0, 1), t("<pad>", 1, 2)}, {}},
        {{}, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Rescorer::buildWordTimings(cases[i].tokens), cases[i].words) << "case " << i;

    EXPECT_TRUE(Rescorer::isWordBoundary("\u2581a"));
    EXPECT_TRUE(Rescorer::isWordBoundary(" a"));
    EXPECT_FALSE(Rescorer::isWordBoundary("a\u2581"));
    EXPECT_EQ(Rescorer::stripWordBoundaryPrefix("\u2581\u2581a"), "\u2581a");
    EXPECT_EQ(Rescorer::stripWordBoundaryPrefix("ab"), "ab");
}

TEST(VocabularyRescorerText, CarriesAnInitialCapitalOver) {
    struct Case {
        std::string original, replacement, expected;
    };
    const std::vector<Case> cases{
        {"Hello", "world", "World"},
        {"hello", "world", "world"},
        {"Hello", "", ""},
        {"", "world", "world"},
        {"HELLO", "world", "World"},
        {"Hello", "iPhone", "IPhone"},
        {"Hello", "eBay store", "EBay store"},
        {"\u00C9cole", "\u00E9t\u00E9", "\u00C9t\u00E9"},
        {"Hello", "\u00DFtrasse", "SStrasse"},
        {"Hello", "a\xFF", "A\xFF"},
        {"Hello", "123", "123"},
        {"1st", "world", "world"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Rescorer::preserveCapitalization(c.original, c.replacement), c.expected)
            << c.original << " / " << c.replacement;
}

TEST(VocabularyRescorerText, KnowsTheStopwords) {
    const auto& stopwords = Rescorer::stopwords();
    EXPECT_EQ(stopwords.size(), 122u);
    for (const std::string word : {"a", "the", "between", "thought", "i", "its", "last"})
        EXPECT_TRUE(stopwords.contains(word)) << word;
    for (const std::string word : {"The", "data", "it's"}) EXPECT_FALSE(stopwords.contains(word)) << word;
}

TEST(VocabularyRescorerText, BoostsTermsWithMoreTokensThanTheReference) {
    const Rescorer::Config adaptive = Rescorer::Config::defaultConfig();
    EXPECT_TRUE(adaptive.useAdaptiveThresholds);
    EXPECT_EQ(adaptive.referenceTokenCount, 3);
    EXPECT_NEAR(adaptive.adaptiveCbw(3.0f, 4), 3.3735f, 1e-4);
    EXPECT_NEAR(adaptive.adaptiveCbw(3.0f, 6), 3.9f, 1e-5);
    EXPECT_NEAR(adaptive.adaptiveCbw(3.0f, 12), 4.8f, 1e-5);
    for (const int tokens : {0, 1, 3}) EXPECT_EQ(adaptive.adaptiveCbw(3.0f, tokens), 3.0f);
    const Rescorer::Config off{false, 3};
    EXPECT_EQ(off.adaptiveCbw(3.0f, 12), 3.0f);
}

TEST(VocabularyRescorerText, BuildsEachTermsFormsAndTheVocabularySet) {
    const CustomVocabularyTerm ml("Machine Learning", std::nullopt, std::vector<std::string>{"ML", "M.L."});
    const CustomVocabularyTerm twin("machine learning", std::nullopt, std::vector<std::string>{"mach learn", "?"});
    const CustomVocabularyTerm other("Kubernetes", std::nullopt, std::vector<std::string>{"K8s"});
    const Rescorer rescorer = rescorertest::rescorer({ml, twin, other});

    using Form = Rescorer::NormalizedForm;
    EXPECT_EQ(rescorer.buildNormalizedForms(ml),
              (std::vector<Form>{{"machine learning", 2}, {"ml", 1}, {"mach learn", 2}}));
    EXPECT_EQ(rescorer.buildNormalizedForms(other), (std::vector<Form>{{"kubernetes", 1}, {"k8s", 1}}));
    const CustomVocabularyTerm outsider("Spark", std::nullopt, std::vector<std::string>{"S.P.", "sp"});
    EXPECT_EQ(rescorer.buildNormalizedForms(outsider), (std::vector<Form>{{"spark", 1}, {"sp", 1}}));
    EXPECT_EQ(rescorer.buildVocabularyNormalizedSet(),
              (std::unordered_set<std::string>{"machine learning", "ml", "mach learn", "kubernetes", "k8s"}));
}

TEST(VocabularyRescorerText, CreateFailsWithTheTokenizersErrorWithoutADownloadedModel) {
    hubtest::ScratchFolder data;
    hubtest::ScopedEnvironment home{"XDG_DATA_HOME", data.path().string()};
    const std::string expected = vocabularytest::failureText([] { (void)CtcTokenizer::load(); });
    EXPECT_NE(expected, "no error");
    EXPECT_EQ(
        vocabularytest::failureText([] { (void)Rescorer::create(rescorertest::spotter(), CustomVocabularyContext{}); }),
        expected);

    const Rescorer created = Rescorer::create(rescorertest::spotter(), CustomVocabularyContext{},
                                              Rescorer::Config::defaultConfig(), rescorertest::modelFolder());
    EXPECT_TRUE(created.ctcTokenizer().has_value());
    EXPECT_FALSE(created.debugMode());
    EXPECT_FALSE(created.useBKTree());
    EXPECT_FALSE(created.bkTree().has_value());
    EXPECT_EQ(created.bkTreeMaxDistance(), 3);
}
