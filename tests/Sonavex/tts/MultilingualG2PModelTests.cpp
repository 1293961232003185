// The multilingual grapheme-to-phoneme model over byte-copy fixtures that
// answer wrongly when the byte offset or the attention mask is wrong: the
// languages and their tags, the bytes in and out, the step cap and the "CI"
// rule.
#include <gtest/gtest.h>

#include "Sonavex/tts/MultilingualG2PModel.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/G2PTestSupport.h"

using sonavex::MultilingualG2PError;
using sonavex::MultilingualG2PLanguage;
using sonavex::MultilingualG2PModel;
using Tokens = std::vector<std::string>;

namespace {

std::unique_ptr<MultilingualG2PModel> modelFor(const std::string& variant) {
    return MultilingualG2PModel::makeForAssetFolder(
        g2ptest::assetFolder(variant, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}));
}

MultilingualG2PError::Kind failureKind(const std::function<void()>& action) {
    try {
        action();
    } catch (const MultilingualG2PError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no MultilingualG2PError";
    return MultilingualG2PError::Kind::encoderPredictionFailed;
}

}  // namespace

TEST(MultilingualG2PLanguage, ComesFromTheVoiceIdAndTagsTheWord) {
    const struct {
        const char* voice;
        std::optional<MultilingualG2PLanguage> language;
    } voices[] = {
        {"af_heart", MultilingualG2PLanguage::americanEnglish},
        {"bm_george", MultilingualG2PLanguage::britishEnglish},
        {"zm_yunxi", MultilingualG2PLanguage::mandarinChinese},
        {"pf", MultilingualG2PLanguage::brazilianPortuguese},
        {"a", std::nullopt},
        {"", std::nullopt},
        {"AF_heart", std::nullopt},
        {"ax_voice", std::nullopt},
        {"kf_voice", std::nullopt},
        {"a\u0301f_voice", std::nullopt},
    };
    for (const auto& voice : voices) EXPECT_EQ(sonavex::fromKokoroVoice(voice.voice), voice.language) << voice.voice;

    EXPECT_EQ(sonavex::prefix(MultilingualG2PLanguage::french), "<fra>: ");
    EXPECT_EQ(sonavex::prefix(MultilingualG2PLanguage::french).size(), 7U);
    EXPECT_EQ(sonavex::charsiuCode(MultilingualG2PLanguage::brazilianPortuguese), "por-bz");
    for (const auto language : sonavex::allMultilingualG2PLanguages) {
        EXPECT_EQ(sonavex::multilingualG2PLanguageFromRawValue(sonavex::rawValue(language)), language);
    }
    EXPECT_EQ(sonavex::multilingualG2PLanguageFromRawValue("FRA"), std::nullopt);
}

TEST(MultilingualG2PModel, ShiftsTheTaggedBytesByThree) {
    EXPECT_EQ(MultilingualG2PModel::inputIds("", MultilingualG2PLanguage::americanEnglish).size(), 10U);
    const auto ids = MultilingualG2PModel::inputIds("\u00E9", MultilingualG2PLanguage::french);
    EXPECT_EQ(ids,
              (std::vector<std::int32_t>{'<' + 3, 'f' + 3, 'r' + 3, 'a' + 3, '>' + 3, ':' + 3, ' ' + 3, 198, 172}));
}

TEST(MultilingualG2PModel, TurnsIdsBackIntoCharactersWithoutWhitespace) {
    const auto ids = [](std::string_view text) {
        std::vector<std::int32_t> shifted;
        for (const char byte : text) shifted.push_back(static_cast<unsigned char>(byte) + 3);
        return shifted;
    };
    const struct {
        std::vector<std::int32_t> ids;
        std::optional<Tokens> expected;
    } cases[] = {
        {ids("a b"), Tokens{"a", "b"}},
        {ids(" "), Tokens{}},
        {ids("a\t\u3000\nb"), Tokens{"a", "\n", "b"}},
        {ids("e\u0301"), Tokens{"e\u0301"}},
        {{0, 2, 'x' + 3, 259, 1000, -5}, Tokens{"x"}},
        {{}, std::nullopt},
        {{0, 2}, std::nullopt},
        {{0x80 + 3}, std::nullopt},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(MultilingualG2PModel::charactersFromIds(testCase.ids), testCase.expected)
            << testing::PrintToString(testCase.ids);
    }
}

TEST(MultilingualG2PModel, DecodesTheWordBackThroughBothModels) {
    const auto model = modelFor("copy");
    EXPECT_EQ(model->phonemize("\u00E9t\u00E9", MultilingualG2PLanguage::french), (Tokens{"\u00E9", "t", "\u00E9"}));
    EXPECT_EQ(model->phonemize("a b", MultilingualG2PLanguage::spanish), (Tokens{"a", "b"}));
    EXPECT_EQ(model->phonemize(" ", MultilingualG2PLanguage::italian), Tokens{});
    EXPECT_EQ(model->phonemize("", MultilingualG2PLanguage::americanEnglish), std::nullopt);
    EXPECT_EQ(model->phonemize("\x80", MultilingualG2PLanguage::hindi), std::nullopt);
    EXPECT_EQ(model->phonemize(std::string(200, 'o'), MultilingualG2PLanguage::japanese), Tokens(128, "o"));
}

TEST(MultilingualG2PModel, StopsAtTheEndIdOrAfterOneHundredTwentyEightSteps) {
    EXPECT_EQ(modelFor("end-first")->phonemize("word", MultilingualG2PLanguage::french), std::nullopt);
    EXPECT_EQ(modelFor("endless")->phonemize("w", MultilingualG2PLanguage::french), Tokens(128, "a"));
    EXPECT_EQ(modelFor("zero-width")->phonemize("w", MultilingualG2PLanguage::french), std::nullopt);
}

TEST(MultilingualG2PModel, ChecksBothModelFilesBeforeLoadingEither) {
    const auto folder = g2ptest::assetFolder("copy", {});
    std::filesystem::create_directory(folder / "MultilingualG2PEncoder.mlmodelc");
    const auto model = MultilingualG2PModel::makeForAssetFolder(folder);
    try {
        model->ensureModelsAvailable();
        FAIL();
    } catch (const MultilingualG2PError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Failed to load multilingual G2P CoreML model: MultilingualG2PDecoder.mlmodelc not found at " +
                      (folder / "MultilingualG2PDecoder.mlmodelc").string());
    }
}

TEST(MultilingualG2PModel, ReturnsNothingWhenModelsAreMissingInCI) {
    const auto home = g2ptest::assetFolder("copy", {});
    g2ptest::EnvironmentVariable homeVariable("HOME", home.string());
    {
        g2ptest::EnvironmentVariable ci("CI", "true");
        LogCapture log("MultilingualG2PModel");
        EXPECT_EQ(MultilingualG2PModel::shared().phonemize("mot", MultilingualG2PLanguage::french), std::nullopt);
        EXPECT_TRUE(
            log.contains(AppLogger::Level::warning, "Multilingual G2P unavailable in CI, returning nil for word: mot"));
        EXPECT_EQ(failureKind([] { MultilingualG2PModel::shared().ensureModelsAvailable(); }),
                  MultilingualG2PError::Kind::modelLoadFailed);
        EXPECT_EQ(failureKind([] { MultilingualG2PModel::shared().loadIfNeeded(); }),
                  MultilingualG2PError::Kind::modelLoadFailed);
    }
    g2ptest::EnvironmentVariable ci("CI", std::nullopt);
    EXPECT_EQ(
        failureKind([] { (void)MultilingualG2PModel::shared().phonemize("mot", MultilingualG2PLanguage::french); }),
        MultilingualG2PError::Kind::modelLoadFailed);
}
