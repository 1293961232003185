// The English grapheme-to-phoneme model over copy-task fixtures that answer
// wrongly when the positions, the causal mask or the special ids are wrong,
// the vocabulary rules, the load checks in order and the "CI" rule.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "Sonavex/tts/G2PDecoding.h"
#include "Sonavex/tts/G2PModel.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/G2PTestSupport.h"

using sonavex::G2PModel;
using sonavex::G2PModelError;
using Tokens = std::vector<std::string>;
using nlohmann::json;

namespace {

const char* const bothModels[] = {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc"};

// Letters a to z are the ids 10 to 35 and come back upper-cased.
json letterVocabulary() {
    json vocabulary{{"grapheme_to_id", json::object()}, {"id_to_phoneme", json::object()}};
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        vocabulary["grapheme_to_id"][std::string(1, letter)] = letter - 'a' + 10;
        vocabulary["id_to_phoneme"][std::to_string(letter - 'a' + 10)] = std::string(1, static_cast<char>(letter - 32));
    }
    vocabulary["grapheme_to_id"]["\u00E9"] = 40;
    vocabulary["id_to_phoneme"]["40"] = "\u00C9";
    return vocabulary;
}

std::unique_ptr<G2PModel> modelFor(const std::string& variant, const json& vocabulary = letterVocabulary()) {
    const auto folder = g2ptest::assetFolder(variant, {bothModels[0], bothModels[1]});
    g2ptest::writeVocabulary(folder, vocabulary);
    return G2PModel::makeForAssetFolder(folder);
}

G2PModelError::Kind failureKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const G2PModelError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no G2PModelError";
    return G2PModelError::Kind::vocabLoadFailed;
}

}  // namespace

TEST(G2PModel, DecodesGreedilyWithPositionsFromTwoAndTheCausalMask) {
    const auto model = modelFor("copy");
    EXPECT_EQ(model->phonemize("cab"), (Tokens{"C", "A", "B"}));
    // Characters, compared by canonical equivalence; unknown ones are fed
    // back as the unknown id but never spoken.
    EXPECT_EQ(model->phonemize("e\u0301t?"), (Tokens{"\u00C9", "T"}));
    EXPECT_EQ(model->phonemize("?!"), std::nullopt);
    EXPECT_EQ(model->phonemize(""), std::nullopt);
    EXPECT_EQ(model->phonemize(std::string(70, 'a'))->size(), 64U);
}

TEST(G2PModel, EncodesOneIdPerCharacterBetweenTheBeginAndEndIds) {
    const std::unordered_map<std::string, std::int32_t> graphemes{{"a", 10}, {"\u00E9", 40}};
    const struct {
        const char* word;
        std::vector<std::int32_t> ids;
    } cases[] = {
        {"", {1, 2}},
        {"?!x", {1, 3, 3, 3, 2}},
        {"ae\u0301", {1, 10, 40, 2}},
        {"\U0001F1E9\U0001F1EA", {1, 3, 2}},  // one flag, one character
    };
    for (const auto& testCase : cases) EXPECT_EQ(G2PModel::inputIds(testCase.word, graphemes, 1, 2, 3), testCase.ids);
}

TEST(G2PModel, FeedsSpecialAndUnmappedIdsBackWithoutSpeakingThem) {
    json vocabulary = letterVocabulary();
    vocabulary["grapheme_to_id"]["0"] = 0;
    vocabulary["grapheme_to_id"]["^"] = 1;
    vocabulary["grapheme_to_id"]["?"] = 3;
    vocabulary["grapheme_to_id"]["%"] = 99;
    vocabulary["id_to_phoneme"]["0"] = "zero";
    vocabulary["id_to_phoneme"]["1"] = "bos";
    vocabulary["id_to_phoneme"]["3"] = "unk";
    const auto model = modelFor("copy", vocabulary);
    EXPECT_EQ(model->phonemize("a0^?%b"), (Tokens{"A", "B"}));
}

TEST(G2PModel, StopsAtTheEndIdOrAfterSixtyFourSteps) {
    EXPECT_EQ(modelFor("end-first")->phonemize("cab"), std::nullopt);
    EXPECT_EQ(modelFor("endless")->phonemize("c"), Tokens(64, "A"));
}

TEST(G2PModel, ZeroWidthLogitsPredictIdZero) {
    EXPECT_EQ(modelFor("zero-width")->phonemize("cab"), std::nullopt);  // 64 zeros, none spoken
    json stopsAtZero = letterVocabulary();
    stopsAtZero["eos_token_id"] = 0;
    EXPECT_EQ(modelFor("zero-width", stopsAtZero)->phonemize("cab"), std::nullopt);
}

TEST(G2PModel, ReadsThePredictionOffTheLastRowOfTheLogits) {
    using platform::MLMultiArray;
    using platform::MLMultiArrayDataType;
    using sonavex::g2p_decoding::greedyPrediction;
    MLMultiArray logits({1, 2, 4}, MLMultiArrayDataType::float32);
    for (const auto& [index, value] : {std::pair{1, 9.0}, {5, 1.0}, {6, 3.0}, {7, 3.0}}) logits.setValue(index, value);
    EXPECT_EQ(greedyPrediction(logits, 1), 2);  // the lowest of equal maxima; row 0 is not read
    EXPECT_EQ(greedyPrediction(logits, 0), 1);
    MLMultiArray allLow({1, 1, 3}, MLMultiArrayDataType::float32);
    allLow.reset(-std::numeric_limits<double>::infinity());
    EXPECT_EQ(greedyPrediction(allLow, 0), 0);
    MLMultiArray doubles({1, 1, 3}, MLMultiArrayDataType::float64);
    doubles.setValue(2, 0.5);
    EXPECT_EQ(greedyPrediction(doubles, 0), 2);
    // A transposed view: the row is read through the strides.
    std::vector<float> storage{0, 0, 7, 0, 0, 0};  // [1, 2, 3] stored column-major
    const MLMultiArray transposed(storage.data(), {1, 2, 3}, MLMultiArrayDataType::float32, {6, 1, 2});
    EXPECT_EQ(greedyPrediction(transposed, 0), 1);
    // No dimensions, or no such row: the decoder's answer is unusable.
    EXPECT_EQ(greedyPrediction(MLMultiArray(), 0), std::nullopt);
    EXPECT_EQ(greedyPrediction(logits, 2), std::nullopt);
    EXPECT_STREQ(G2PModelError::decoderPredictionFailed().what(), "G2P decoder prediction failed.");
}

TEST(G2PModel, ReadsTheVocabularyRules) {
    const json document = json::parse(R"({
        "grapheme_to_id": {"a": 10, "ab": 11, "": 12, "e\u0301": 13},
        "id_to_phoneme": {"+7": "plus", "-7": "minus", "x1": "letter", "7.0": "fraction", "": "empty", "12": "twelve"},
        "bos_token_id": "one", "eos_token_id": 5, "other": []})");
    const auto vocabulary = G2PModel::parseVocabulary(document);
    EXPECT_EQ(vocabulary.graphemeToId, (std::unordered_map<std::string, std::int32_t>{{"a", 10}, {"\u00E9", 13}}));
    EXPECT_EQ(vocabulary.idToPhoneme,
              (std::unordered_map<std::int32_t, std::string>{{7, "plus"}, {-7, "minus"}, {12, "twelve"}}));
    EXPECT_EQ(vocabulary.bosTokenId, std::nullopt);
    EXPECT_EQ(vocabulary.eosTokenId, 5);
    EXPECT_EQ(vocabulary.unkTokenId, std::nullopt);

    for (const char* bad : {R"([])", R"({"id_to_phoneme": {}})", R"({"grapheme_to_id": {}})",
                            R"({"grapheme_to_id": {"a": "1"}, "id_to_phoneme": {}})",
                            R"({"grapheme_to_id": {"a": 1.5}, "id_to_phoneme": {}})",
                            R"({"grapheme_to_id": {}, "id_to_phoneme": {"1": 1}})",
                            R"({"grapheme_to_id": {"a": 2147483648}, "id_to_phoneme": {}})",
                            R"({"grapheme_to_id": {}, "id_to_phoneme": {"-2147483649": "x"}})",
                            R"({"grapheme_to_id": {}, "id_to_phoneme": {}, "unk_token_id": 4294967296})"}) {
        try {
            (void)G2PModel::parseVocabulary(json::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const G2PModelError& error) {
            EXPECT_STREQ(error.what(), "Failed to load G2P g2p_vocab.json: invalid JSON structure") << bad;
        }
    }
}

TEST(G2PModel, UsesTheDefaultSpecialIds) {
    // Without special ids in the file, 2 ends the input: the copy stops there.
    const auto model = modelFor("copy");
    EXPECT_EQ(model->phonemize("ab"), (Tokens{"A", "B"}));
    json custom = letterVocabulary();
    custom["eos_token_id"] = 11;  // "b" now ends every word
    EXPECT_EQ(modelFor("copy", custom)->phonemize("ab"), (Tokens{"A"}));
}

TEST(G2PModel, ChecksBothModelFilesBeforeLoadingEither) {
    const auto folder = g2ptest::assetFolder("copy", {});
    const auto model = G2PModel::makeForAssetFolder(folder);
    try {
        model->loadIfNeeded();
        FAIL();
    } catch (const G2PModelError& error) {
        EXPECT_EQ(error.kind(), G2PModelError::Kind::vocabLoadFailed);
        EXPECT_EQ(error.detail(), "g2p_vocab.json not found at " + (folder / "g2p_vocab.json").string());
    }

    g2ptest::writeVocabulary(folder, letterVocabulary());
    // An encoder that cannot load would fail with the runtime's error if it
    // were loaded before the decoder's absence was noticed.
    std::filesystem::create_directory(folder / "G2PEncoder.mlmodelc");
    try {
        model->loadIfNeeded();
        FAIL();
    } catch (const G2PModelError& error) {
        EXPECT_EQ(error.kind(), G2PModelError::Kind::modelLoadFailed);
        EXPECT_EQ(std::string(error.what()), "Failed to load G2P CoreML model: G2PDecoder.mlmodelc not found at " +
                                                 (folder / "G2PDecoder.mlmodelc").string());
    }
    std::filesystem::create_directory_symlink(wrenly_test::fixtureModelFolder("g2p") / "copy" / "G2PDecoder.mlmodelc",
                                              folder / "G2PDecoder.mlmodelc");
    EXPECT_THROW(model->loadIfNeeded(), platform::MLError);
}

TEST(G2PModel, ReturnsNothingWhenModelsAreMissingInCI) {
    const auto home = g2ptest::assetFolder("copy", {});
    g2ptest::EnvironmentVariable homeVariable("HOME", home.string());
    {
        g2ptest::EnvironmentVariable ci("CI", "");
        LogCapture log("G2PModel");
        EXPECT_EQ(G2PModel::shared().phonemize("word"), std::nullopt);
        EXPECT_TRUE(log.contains(AppLogger::Level::warning, "G2P unavailable in CI, returning nil for word: word"));
        EXPECT_EQ(failureKind([] { G2PModel::shared().loadIfNeeded(); }), G2PModelError::Kind::vocabLoadFailed);
    }
    g2ptest::EnvironmentVariable ci("CI", std::nullopt);
    EXPECT_EQ(failureKind([] { (void)G2PModel::shared().phonemize("word"); }), G2PModelError::Kind::vocabLoadFailed);
    EXPECT_EQ(&G2PModel::shared(), &G2PModel::shared());
}
