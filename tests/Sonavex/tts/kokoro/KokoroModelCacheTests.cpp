#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/TtsModels.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizer.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/tts/KokoroHubSupport.h"

namespace sonavex {
namespace {

using Variant = ModelNames::TTS::Variant;

class KokoroModelCacheTest : public ttstest::KokoroHubTest {
protected:
    void SetUp() override {
        KokoroHubTest::SetUp();
        ttstest::publishKokoro(hub);
    }
    std::vector<std::string> cacheLines() {
        std::vector<std::string> messages;
        for (const auto& line : log.lines())
            if (line.category == "KokoroModelCache") messages.push_back(line.message);
        return messages;
    }
    LogCapture log;
};

TEST_F(KokoroModelCacheTest, EmptySetLoadsBothAndASecondLoadIsSilent) {
    KokoroModelCache cache;
    cache.loadModelsIfNeeded(std::set<Variant>{});
    EXPECT_EQ(cacheLines(),
              (std::vector<std::string>{"Loaded Kokoro 5s model from cache", "Loaded Kokoro 15s model from cache",
                                        "Kokoro models ready: [15s, 5s]"}));

    const std::size_t linesBefore = log.lines().size();
    const std::size_t requestsBefore = hub.requestCount();
    cache.loadModelsIfNeeded(std::nullopt);
    (void)cache.model(Variant::fiveSecond);
    EXPECT_EQ(cache.tokenLength(Variant::fiveSecond), 124);
    EXPECT_EQ(log.lines().size(), linesBefore);
    EXPECT_EQ(hub.requestCount(), requestsBefore);
}

TEST_F(KokoroModelCacheTest, ReadyLineListsEveryReadyVariantNotOnlyTheNewOne) {
    KokoroModelCache cache;
    cache.loadModelsIfNeeded(std::set<Variant>{Variant::fiveSecond});
    EXPECT_EQ(cacheLines().back(), "Kokoro models ready: [5s]");
    cache.loadModelsIfNeeded(std::set<Variant>{Variant::fifteenSecond});
    EXPECT_EQ(cacheLines().back(), "Kokoro models ready: [15s, 5s]");
}

TEST_F(KokoroModelCacheTest, PreloadedModelsNeedNoRequestAndGiveTheFifteenSecondReferenceLength) {
    const TtsModels preloaded = TtsModels::download();
    hub.clearRequests();

    auto cache = std::make_shared<KokoroModelCache>();
    cache->registerPreloadedModels(preloaded);
    KokoroSynthesizer::withModelCache(cache, [&] {
        KokoroSynthesizer::loadModel();
        KokoroSynthesizer::loadModel(Variant::fifteenSecond);
        (void)KokoroSynthesizer::model(Variant::fiveSecond);
    });
    EXPECT_EQ(hub.requestCount(), 0U);
    EXPECT_TRUE(cacheLines().empty());
    const auto fifteen = preloaded.model(Variant::fifteenSecond);
    ASSERT_TRUE(fifteen.has_value());
    EXPECT_EQ(cache->referenceEmbeddingDimension(), KokoroSynthesizer::refDim(*fifteen));
    EXPECT_EQ(cache->referenceEmbeddingDimension(), 256);
}

TEST_F(KokoroModelCacheTest, ReferenceDimensionOfAnEmptyCacheLoadsTheFifteenSecondVariantOnly) {
    KokoroModelCache cache;
    EXPECT_EQ(cache.referenceEmbeddingDimension(), 256);
    EXPECT_EQ(cacheLines(),
              (std::vector<std::string>{"Loaded Kokoro 15s model from cache", "Kokoro models ready: [15s]"}));
}

TEST_F(KokoroModelCacheTest, DownloadFailureLeavesTheCacheEmptyAndPassesThrough) {
    hub.removeFile(ttstest::kokoroRepository, "kokoro_21_5s.mlmodelc/model.pt");
    hub.removeFile(ttstest::kokoroRepository, "kokoro_21_5s.mlmodelc/coremldata.bin");
    KokoroModelCache cache;
    try {
        cache.loadModelsIfNeeded(std::set<Variant>{Variant::fiveSecond});
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("kokoro_21_5s.mlmodelc"), std::string::npos) << error.what();
    }
    EXPECT_TRUE(cacheLines().empty());

    // Nothing half-made was kept: once the hub has the model, it loads.
    ttstest::publishKokoro(hub);
    EXPECT_EQ(cache.tokenLength(Variant::fiveSecond), 124);
    EXPECT_EQ(cacheLines().back(), "Kokoro models ready: [5s]");
}

TEST_F(KokoroModelCacheTest, TokenLengthsAreTheVariantsDeclaredOnes) {
    KokoroModelCache cache;
    EXPECT_EQ(cache.tokenLength(Variant::fifteenSecond), 510);
    EXPECT_EQ(cache.tokenLength(Variant::fiveSecond), 124);
    EXPECT_EQ(cacheLines().back(), "Kokoro models ready: [15s, 5s]");
}

}  // namespace
}  // namespace sonavex
