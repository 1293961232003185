#include <gtest/gtest.h>

#include <memory>

#include "Sonavex/tts/LexiconAssetManager.h"
#include "Sonavex/tts/kokoro/KokoroInputChecks.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerShared.h"
#include "Sonavex/tts/kokoro/KokoroVocabulary.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;

class KokoroResourcesTest : public ttstest::KokoroHubTest {};

// A fresh home: the bound asset manager fetches the lexicon, the vocabulary
// fetches itself, and the lexicon keeps only the vocabulary's tokens.
TEST_F(KokoroResourcesTest, FreshCacheFetchesVocabularyAndLexiconFromTheRepository) {
    ttstest::publishKokoroResources(hub);
    KokoroSynthesizer::withLexiconAssets(std::make_shared<LexiconAssetManager>(),
                                         [] { KokoroSynthesizer::ensureRequiredFiles(); });
    EXPECT_TRUE(fs::exists(kokoroFolder() / "us_lexicon_cache.json"));

    KokoroSynthesizer::loadSimplePhonemeDictionary();
    EXPECT_EQ(KokoroVocabulary::shared().getVocabulary().size(), 10U);
    const auto lexicons = KokoroSynthesizer::lexiconCache().lexicons();
    EXPECT_EQ(lexicons.word->at("hello"), (std::vector<std::string>{"h", "ə", "l", "o"}));
    EXPECT_EQ(lexicons.caseSensitive->size(), 1U);

    const std::size_t requests = hub.requestCount();
    KokoroSynthesizer::loadSimplePhonemeDictionary();
    EXPECT_EQ(hub.requestCount(), requests);
}

}  // namespace
}  // namespace sonavex
