// Loading custom vocabularies: sanitisation and its warnings, the JSON and
// text formats, the records' JSON, and tokenising terms for the CTC models.
#include <gtest/gtest.h>

#include "Sonavex/shared/Repo.h"
#include "Sonavex/vocabulary/CtcTokenizer.h"
#include "Sonavex/vocabulary/CustomVocabularyConfig.h"
#include "Sonavex/vocabulary/CustomVocabularyContext.h"
#include "platform/foundation/FileError.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/vocabulary/VocabularyTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
using nlohmann::json;
using vocabularytest::echoedMessages;
using vocabularytest::failureText;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

CustomVocabularyContext loadJson(const ScratchFolder& folder, const std::string& document) {
    hubtest::writeFile(folder.path() / "vocabulary.json", document);
    return CustomVocabularyContext::load(folder.path() / "vocabulary.json");
}

CustomVocabularyContext loadText(const ScratchFolder& folder, const std::string& content) {
    hubtest::writeFile(folder.path() / "vocabulary.txt", content);
    return CustomVocabularyContext::loadFromSimpleFormat(folder.path() / "vocabulary.txt");
}

}  // namespace

namespace sonavex {
void PrintTo(const CustomVocabularyTerm& term, std::ostream* out) {
    *out << nlohmann::ordered_json(term).dump();
}
}  // namespace sonavex

TEST(CustomVocabularyContext, SanitisesJsonTermsAndLogsEachTermsWarnings) {
    const struct {
        std::string text;
        std::optional<std::string> kept;  // none: the term is dropped
        Strings messages;
    } cases[] = {
        {"Wrenly\tApp", "WrenlyApp", {"Term 'Wrenly\tApp': contains control characters"}},
        {"Wrenly App", "Wrenly App", {}},
        {"a\r\nb\u2028c", "abc", {"Term 'a\r\nb\u2028c': contains control characters"}},
        // Joiners are format characters: reported, kept, and not among the allowed ones.
        {"a\u200Db", "a\u200Db", {"Term 'a\u200Db': contains control characters, contains unusual characters"}},
        {"Caf\u00E9", "Caf\u00E9", {"Term 'Caf\u00E9': contains diacritics - consider adding ASCII alias"}},
        {"C++", "C++", {"Term 'C++': contains unusual characters"}},
        {"GPT4", "GPT4", {"Term 'GPT4': contains numbers, contains unusual characters"}},
        {"rock-'n'-roll\u00A0M\u0301",
         "rock-'n'-roll\u00A0M\u0301",
         {"Term 'rock-'n'-roll\u00A0M\u0301': contains diacritics - consider adding ASCII alias"}},
        {"", std::nullopt, {"Term '' is empty after sanitization, skipping"}},
        {"\n",
         std::nullopt,
         {"Term '\n': contains control characters", "Term '\n' is empty after sanitization, skipping"}},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        CustomVocabularyContext context;
        const Strings messages = echoedMessages([&] {
            context = loadJson(folder, json{{"terms", {{{"text", c.text}}}}}.dump());
        });
        EXPECT_EQ(messages, c.messages) << c.text;
        if (c.kept) {
            ASSERT_EQ(context.terms.size(), 1u) << c.text;
            EXPECT_EQ(context.terms[0].text, *c.kept);
        } else {
            EXPECT_TRUE(context.terms.empty()) << c.text;
        }
    }
}

TEST(CustomVocabularyContext, JsonLoaderKeepsFieldsAndAppliesDefaultThresholds) {
    ScratchFolder folder;
    const CustomVocabularyContext context = loadJson(folder, R"({
        "terms": [
            {"text": "\u00C9COLE", "weight": 2, "aliases": ["", "\n", " "], "tokenIds": [1, 2], "extra": true},
            {"text": "Wrenly", "aliases": ["wren lee", "\n", "ren\tly"], "ctcTokenIds": [5]},
            {"text": "Sonavex", "aliases": ["", "\r\n"]}
        ],
        "minSimilarity": 0.7, "minTermLength": 2})");
    ASSERT_EQ(context.terms.size(), 3u);
    // Aliases that sanitise to nothing go; a plain space is kept as it is.
    EXPECT_EQ(context.terms[0], CustomVocabularyTerm("\u00C9COLE", 2.0f, Strings{" "}, std::vector<int>{1, 2}));
    EXPECT_EQ(context.terms[0].textLowercased, "\u00E9cole");
    EXPECT_EQ(context.terms[1].aliases, (Strings{"wren lee", "renly"}));
    EXPECT_EQ(context.terms[1].ctcTokenIds, (std::vector<int>{5}));
    EXPECT_EQ(context.terms[2], CustomVocabularyTerm("Sonavex"));
    EXPECT_EQ(context.minSimilarity, 0.7f);
    EXPECT_EQ(context.minTermLength, 2);
    EXPECT_EQ(context.alpha, 0.5f);
    EXPECT_EQ(context.minCtcScore, -12.0f);
    EXPECT_EQ(context.minCombinedConfidence, static_cast<float>(0.54));

    const CustomVocabularyContext empty = loadJson(folder, R"({"terms": [], "alpha": 0.25})");
    EXPECT_TRUE(empty.terms.empty());
    EXPECT_EQ(empty.alpha, 0.25f);
    EXPECT_EQ(empty.minSimilarity, static_cast<float>(0.52));
    EXPECT_THROW((void)loadJson(folder, R"({"alpha": 0.5})"), nlohmann::json::exception);
}

TEST(CustomVocabularyTerm, WritesKeysInOrderWithoutTheLowerCasedText) {
    const CustomVocabularyTerm full("Wrenly", 1.5f, Strings{"ren"}, std::vector<int>{1}, std::vector<int>{2, 3});
    EXPECT_EQ(nlohmann::ordered_json(full).dump(),
              R"({"text":"Wrenly","weight":1.5,"aliases":["ren"],"tokenIds":[1],"ctcTokenIds":[2,3]})");
    EXPECT_EQ(nlohmann::ordered_json(CustomVocabularyTerm("x")).dump(), R"({"text":"x"})");
    EXPECT_EQ(json::parse(nlohmann::ordered_json(full).dump()).get<CustomVocabularyTerm>(), full);

    CustomVocabularyConfig config;
    config.alpha = 0.5f;
    config.terms = {CustomVocabularyTerm("x")};
    config.minTermLength = 4;
    EXPECT_EQ(nlohmann::ordered_json(config).dump(), R"({"alpha":0.5,"terms":[{"text":"x"}],"minTermLength":4})");
}

TEST(CustomVocabularyContext, TextFormatReadsTermsAliasesAndComments) {
    ScratchFolder folder;
    const std::string content =
        "\xEF\xBB\xBF"
        "Wrenly\r\n"
        "# a comment\n"
        "   \n"
        "Sonavex:\r"
        ": orphan alias\v"
        "Talvenor: tal venor,, ,  talvenor inc \f"
        "Ratio: a:b, c\xC2\x85"
        "C# language\xE2\x80\xA8"
        "  \tK\u00F6ln  \xE2\x80\xA9"
        "\t:\n"
        "Last";
    const CustomVocabularyContext context = loadText(folder, content);
    const std::vector<CustomVocabularyTerm> expected{
        CustomVocabularyTerm("Wrenly", 10.0f),
        CustomVocabularyTerm("Sonavex", 10.0f),
        CustomVocabularyTerm("Talvenor", 10.0f, Strings{"tal venor", "talvenor inc"}),
        CustomVocabularyTerm("Ratio", 10.0f, Strings{"a:b", "c"}),
        CustomVocabularyTerm("C# language", 10.0f),
        CustomVocabularyTerm("K\u00F6ln", 10.0f),
        CustomVocabularyTerm("Last", 10.0f),
    };
    EXPECT_EQ(context.terms, expected);
    EXPECT_EQ(context, CustomVocabularyContext{expected});
}

TEST(CustomVocabularyContext, TextFormatRefusesTextThatIsNotUtf8NamingTheOffset) {
    ScratchFolder folder;
    const fs::path file = folder.path() / "vocabulary.txt";
    hubtest::writeFile(file, "\xEF\xBB\xBFgood\nbad \xC3\x28\n");
    try {
        (void)CustomVocabularyContext::loadFromSimpleFormat(file);
        FAIL() << "loaded text that is not UTF-8";
    } catch (const platform::FileError& error) {
        EXPECT_EQ(error.code(), platform::FileError::Code::invalidUTF8);
        EXPECT_EQ(error.path(), file);
        EXPECT_EQ(error.offset(), 12u);
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("offset 12"), std::string::npos);
    }
}

TEST(CustomVocabularyContext, LoadWithCtcTokensTokenisesEveryTermForTheVariant) {
    ScratchFolder data;
    ScopedEnvironment home{"XDG_DATA_HOME", data.path().string()};
    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    hub.addFolder(remotePath(Repo::parakeetCtc110m), "", wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml"));

    const fs::path file = data.path() / "terms.txt";
    hubtest::writeFile(file, "the world: world\nWrenly\n");
    const auto [vocab, models] = CustomVocabularyContext::loadWithCtcTokens(file.string(), CtcModelVariant::ctc110m);
    EXPECT_EQ(models.variant, CtcModelVariant::ctc110m);
    EXPECT_EQ(models.vocabulary.size(), 40u);
    const CtcTokenizer tokenizer = CtcTokenizer::load(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m));
    ASSERT_EQ(vocab.terms.size(), 2u);
    EXPECT_EQ(vocab.terms[0],
              CustomVocabularyTerm("the world", 10.0f, Strings{"world"}, std::nullopt, tokenizer.encode("the world")));
    EXPECT_EQ(vocab.terms[0].ctcTokenIds, (std::vector<int>{32, 37}));
    EXPECT_EQ(vocab.terms[1].tokenIds, std::nullopt);
    EXPECT_EQ(vocab.terms[1].ctcTokenIds, tokenizer.encode("Wrenly"));

    // A missing vocabulary file fails after the models are in place.
    EXPECT_THROW(
        (void)CustomVocabularyContext::loadWithCtcTokens((data.path() / "none.txt").string(), CtcModelVariant::ctc110m),
        platform::FileError);
}
