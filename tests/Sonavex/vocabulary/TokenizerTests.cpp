// Byte-pair encoding of terms into CTC ids: normalisation, word marks, merge
// rounds, the unknown-token fallbacks and the tokenizer file's errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Sonavex/vocabulary/BpeTokenizer.h"
#include "Sonavex/vocabulary/CtcModels.h"
#include "Sonavex/vocabulary/CtcTokenizer.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/vocabulary/VocabularyTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
using nlohmann::json;
using vocabularytest::failureText;
namespace fs = std::filesystem;

namespace {

const std::string kMark = "\u2581";

fs::path fixtureFolder() {
    return wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml");
}

// The id of each piece of the fixture tokenizer's vocabulary.
int fixtureId(const std::string& piece) {
    static const auto tokenizer = BpeTokenizer::load(fixtureFolder());
    return tokenizer->vocab().at(piece);
}

json tokenizerDocument(json vocab, std::vector<std::string> merges, json addedTokens = json::array()) {
    return {{"added_tokens", std::move(addedTokens)},
            {"model", {{"type", "BPE"}, {"vocab", std::move(vocab)}, {"merges", std::move(merges)}}}};
}

std::shared_ptr<const BpeTokenizer> tokenizerFrom(const ScratchFolder& folder, const json& document) {
    hubtest::writeFile(folder.path() / "tokenizer.json", document.dump());
    return BpeTokenizer::load(folder.path());
}

}  // namespace

TEST(BpeTokenizer, EncodesWordsWithLeadingWordMarksAfterNormalising) {
    const auto tokenizer = BpeTokenizer::load(fixtureFolder());
    const struct {
        std::string text;
        std::vector<int> expected;
    } cases[] = {
        {"", {fixtureId(kMark)}},
        {"the world", {fixtureId(kMark + "the"), fixtureId(kMark + "world")}},
        {"THE World", {fixtureId(kMark + "the"), fixtureId(kMark + "world")}},
        // The ligature decomposes to its two letters, which no rule merges.
        {"\uFB01", {fixtureId(kMark), fixtureId("f"), fixtureId("i")}},
        {"in", {fixtureId(kMark + "in")}},
        // A symbol outside the vocabulary falls back to "<unk>".
        {"\u00E9", {fixtureId(kMark), fixtureId("<unk>")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tokenizer->encode(c.text), c.expected) << c.text;
        EXPECT_EQ(tokenizer->encode(c.text, true), c.expected) << c.text;
    }
}

TEST(BpeTokenizer, MergesEveryOccurrenceOfTheChosenPairInOneRoundLeftToRight) {
    ScratchFolder folder;
    const auto tokenizer = tokenizerFrom(
        folder, tokenizerDocument({{kMark, 0}, {"a", 1}, {"aa", 2}, {"b", 3}, {"baa", 4}}, {"b aa", "a a"}));
    // Both pairs merge in the round of "a a", then the lower-ranked "b aa" applies.
    EXPECT_EQ(tokenizer->encode("aabaa"), (std::vector<int>{0, 2, 4}));
    // Of three equal symbols only the first two merge.
    EXPECT_EQ(tokenizer->encode("aaa"), (std::vector<int>{0, 2, 1}));
}

TEST(BpeTokenizer, ReadsMergeStringsAndAddedTokensAsWritten) {
    ScratchFolder folder;
    const auto tokenizer = tokenizerFrom(
        folder,
        tokenizerDocument(
            {{"x", 1}, {"<unk>", 5}}, {"  a b c", "single", "trailing ", "d  e"},
            json::array(
                {{{"content", "x"}, {"id", 7}}, {{"content", "x"}, {"id", 8}}, {{"content", "no id"}}, {{"id", 9}}})));
    const std::vector<std::pair<std::string, std::string>> expected{{"a", "b c"}, {"d", " e"}};
    EXPECT_EQ(tokenizer->merges(), expected);
    // The later of two entries wins, and added tokens come before the vocabulary.
    EXPECT_EQ(tokenizer->addedTokens(), (std::unordered_map<std::string, int>{{"x", 8}}));
    EXPECT_EQ(tokenizer->idOf("x"), 8);
}

TEST(BpeTokenizer, UnknownSymbolsFallBackToUnkThenZero) {
    const struct {
        const char* name;
        json vocab;
        json addedTokens;
        int expected;
    } cases[] = {
        {"added <unk>", {{"<unk>", 3}}, json::array({{{"content", "<unk>"}, {"id", 9}}}), 9},
        {"vocabulary <unk>", {{"<unk>", 3}}, json::array(), 3},
        {"no <unk>", {{"a", 3}}, json::array(), 0},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        const auto tokenizer = tokenizerFrom(folder, tokenizerDocument(c.vocab, {}, c.addedTokens));
        EXPECT_EQ(tokenizer->idOf("q"), c.expected) << c.name;
    }
}

TEST(BpeTokenizer, ReportsTheFirstMissingOrWrongField) {
    const json good = tokenizerDocument({{"a", 0}}, {"a a"});
    json wordPiece = good;
    wordPiece["model"]["type"] = "WordPiece";
    json pairMerges = good;
    pairMerges["model"]["merges"] = json::array({json::array({"a", "a"})});
    json noMerges = good;
    noMerges["model"].erase("merges");
    json noVocab = good;
    noVocab["model"].erase("vocab");
    noVocab["model"].erase("merges");
    json noType = good;
    noType["model"].erase("type");
    const struct {
        json document;
        std::string expected;
    } cases[] = {
        {json::array(), "Invalid JSON: Root is not a dictionary"},
        {json::object(), "Missing required field: model"},
        {{{"model", "BPE"}}, "Missing required field: model"},
        {noType, "Missing required field: model.type"},
        {wordPiece, "Unsupported tokenizer type: WordPiece. Only 'BPE' is supported."},
        {noVocab, "Missing required field: model.vocab"},
        {noMerges, "Missing required field: model.merges"},
        {pairMerges, "Missing required field: model.merges"},
    };
    for (const auto& c : cases) {
        ScratchFolder folder;
        EXPECT_EQ(failureText([&] { (void)tokenizerFrom(folder, c.document); }), c.expected) << c.document.dump();
    }
    ScratchFolder empty;
    EXPECT_EQ(failureText([&] { (void)BpeTokenizer::load(empty.path()); }),
              "tokenizer.json not found at " + (empty.path() / "tokenizer.json").string());
}

TEST(CtcTokenizer, WrapsTheTokenizerErrorsAndNamesTheFolder) {
    ScratchFolder folder;
    EXPECT_EQ(failureText([&] { (void)CtcTokenizer::load(folder.path()); }),
              "tokenizer.json not found at " + folder.path().string());
    hubtest::writeFile(folder.path() / "tokenizer.json", "{}");
    EXPECT_EQ(failureText([&] { (void)CtcTokenizer::load(folder.path()); }),
              "Failed to initialize HuggingFace tokenizer: Missing required field: model");
    try {
        (void)CtcTokenizer::load(folder.path());
    } catch (const CtcTokenizer::Error& error) {
        EXPECT_EQ(error.kind(), CtcTokenizer::Error::Kind::initializationFailed);
    }
}

TEST(CtcTokenizer, EncodesAsTheBpeTokenizerFromTheDefaultFolder) {
    ScratchFolder data;
    ScopedEnvironment home{"XDG_DATA_HOME", data.path().string()};
    const fs::path folder = CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m);
    fs::create_directories(folder);
    fs::copy_file(fixtureFolder() / "tokenizer.json", folder / "tokenizer.json");

    const CtcTokenizer tokenizer = CtcTokenizer::load();
    const auto bpe = BpeTokenizer::load(fixtureFolder());
    for (const std::string text : {"", "the world", "Wrenly's in-world", "\uFB01ne", "a  b"})
        EXPECT_EQ(tokenizer.encode(text), bpe->encode(text)) << text;
}
