// The decoder-language-model recogniser's constants and the reading of the
// language a caller names.
#include <gtest/gtest.h>

#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Sonavex/streaming/Qwen3AsrConfig.h"

namespace config = sonavex::Qwen3AsrConfig;
using Language = config::Language;

TEST(Qwen3AsrLanguage, LenientReadingTakesCodesAndNamesInAnyCaseButNothingElse) {
    struct Row {
        std::string text;
        std::optional<Language> expected;
    };
    const std::vector<Row> rows{
        {"en", Language::english},
        {"EN", Language::english},
        {"English", Language::english},
        {"ENGLISH", Language::english},
        {"english", Language::english},
        {"yue", Language::cantonese},
        {"Cantonese", Language::cantonese},
        {"fil", Language::filipino},
        {"filipino", Language::filipino},
        {"FIL", Language::filipino},
        // Full Unicode lower-casing: the Kelvin sign folds to a plain k.
        {"\u212Aorean", Language::korean},
        {" en", std::nullopt},
        {"English ", std::nullopt},
        {"en-US", std::nullopt},
        {"tl", std::nullopt},
        {"", std::nullopt},
        {"Engl", std::nullopt},
        {"en\xff", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(config::languageFrom(row.text), row.expected) << '"' << row.text << '"';

    EXPECT_EQ(config::fromRawValue("en"), Language::english);
    EXPECT_EQ(config::fromRawValue("EN"), std::nullopt);
    EXPECT_EQ(config::fromRawValue("English"), std::nullopt);
}

TEST(Qwen3AsrLanguage, ThirtyCasesInOrderEachFoundAgainFromItsCodeAndItsName) {
    const auto& cases = config::allCases();
    ASSERT_EQ(cases.size(), 30u);
    EXPECT_EQ(cases.front(), Language::chinese);
    EXPECT_EQ(cases.back(), Language::romanian);
    std::set<std::string_view> codes;
    for (Language language : cases) {
        SCOPED_TRACE(std::string(config::englishName(language)));
        codes.insert(config::rawValue(language));
        EXPECT_EQ(config::fromRawValue(config::rawValue(language)), language);
        EXPECT_EQ(config::languageFrom(config::rawValue(language)), language);
        EXPECT_EQ(config::languageFrom(config::englishName(language)), language);
    }
    EXPECT_EQ(codes.size(), 30u);
    EXPECT_EQ(config::rawValue(Language::cantonese), "yue");
    EXPECT_EQ(config::englishName(Language::macedonian), "Macedonian");
}

TEST(Qwen3AsrConfig, EndTokensAndDerivedSizesAgree) {
    EXPECT_EQ(config::eosTokenIds, (std::set<std::int64_t>{151645, 151643}));
    EXPECT_TRUE(config::eosTokenIds.contains(config::imEndTokenId));
    EXPECT_FALSE(config::eosTokenIds.contains(config::asrTextTokenId));
    EXPECT_FALSE(config::eosTokenIds.contains(config::audioTokenId));
    static_assert(config::outputFramesPerWindow ==
                  (config::melWindowSize + config::convDownsampleFactor - 1) / config::convDownsampleFactor);
    static_assert(std::accumulate(config::mropeSection.begin(), config::mropeSection.end(), std::int64_t{0}) ==
                  config::headDim / 2);
    static_assert(config::encoderOutputDim == config::hiddenSize);
    static_assert(config::maxCacheSeqLen == 512);
}
