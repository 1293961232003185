#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>

#include "Sonavex/tts/LexiconAssetManager.h"
#include "Sonavex/tts/TTSError.h"
#include "Sonavex/tts/kokoro/KokoroInputChecks.h"
#include "Sonavex/tts/kokoro/KokoroModelCache.h"
#include "Sonavex/tts/kokoro/KokoroSynthesizerContext.h"

namespace sonavex {
namespace {

namespace Context = KokoroSynthesizer::Context;
using KokoroSynthesizer::withLexiconAssets;
using KokoroSynthesizer::withModelCache;

template <class Call>
std::string processingFailureOf(Call call) {
    try {
        call();
    } catch (const TTSError& error) {
        EXPECT_EQ(error.kind(), TTSError::Kind::processingFailed);
        return error.what();
    }
    return "no error";
}

TEST(KokoroSynthesizerContext, WithoutBindingEveryValueIsAbsentAndReadersSayHowToBindOne) {
    EXPECT_EQ(Context::modelCache(), nullptr);
    EXPECT_EQ(Context::lexiconAssets(), nullptr);
    EXPECT_EQ(Context::customLexicon(), nullptr);

    const std::string modelCacheText =
        "Processing failed: KokoroSynthesizer requires a model cache context. Use KokoroTtsManager or "
        "withModelCache(_:operation:).";
    EXPECT_EQ(processingFailureOf([] { KokoroSynthesizer::loadModel(); }), modelCacheText);
    EXPECT_EQ(processingFailureOf([] { (void)KokoroSynthesizer::model(ModelNames::TTS::Variant::fiveSecond); }),
              modelCacheText);
    EXPECT_EQ(processingFailureOf([] { KokoroSynthesizer::ensureRequiredFiles(); }),
              "Processing failed: KokoroSynthesizer requires lexicon assets context. Use KokoroTtsManager or "
              "withLexiconAssets(_:operation:).");
}

TEST(KokoroSynthesizerContext, NestedBindingGivesTheOuterValueBackAfterReturnAndAfterThrow) {
    const auto outer = std::make_shared<KokoroModelCache>();
    const auto inner = std::make_shared<KokoroModelCache>();
    const auto assets = std::make_shared<LexiconAssetManager>();

    const int result = withModelCache(outer, [&] {
        EXPECT_EQ(Context::modelCache(), outer);
        withModelCache(inner, [&] {
            EXPECT_EQ(Context::modelCache(), inner);
            // Another value bound inside does not disturb this one.
            withLexiconAssets(assets, [&] { EXPECT_EQ(Context::modelCache(), inner); });
        });
        EXPECT_EQ(Context::modelCache(), outer);

        EXPECT_THROW(withModelCache(inner,
                                    [&]() -> int {
                                        EXPECT_EQ(Context::modelCache(), inner);
                                        throw std::runtime_error("operation failed");
                                    }),
                     std::runtime_error);
        EXPECT_EQ(Context::modelCache(), outer);
        EXPECT_EQ(Context::lexiconAssets(), nullptr);

        // Binding no lexicon hides nothing it should not and reads as absent.
        KokoroSynthesizer::withCustomLexicon(nullptr, [] { EXPECT_EQ(Context::customLexicon(), nullptr); });
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(Context::modelCache(), nullptr);
}

TEST(KokoroSynthesizerContext, JobsMadeInsideABindingSeeItOtherThreadsDoNot) {
    const auto cache = std::make_shared<KokoroModelCache>();
    std::shared_ptr<KokoroModelCache> seenByJob;
    std::shared_ptr<KokoroModelCache> seenByPlainThread = cache;
    std::shared_ptr<KokoroModelCache> seenOutside = cache;

    std::function<void()> jobMadeInside;
    withModelCache(cache, [&] {
        jobMadeInside = TaskLocalBindings::bind([&] { seenByJob = Context::modelCache(); });
        std::thread plain([&] { seenByPlainThread = Context::modelCache(); });
        plain.join();
    });

    // The job runs on a worker after the binding has ended where it was
    // made, and still sees the value it was made with.
    std::thread worker(jobMadeInside);
    worker.join();
    std::thread elsewhere([&] { seenOutside = Context::modelCache(); });
    elsewhere.join();

    EXPECT_EQ(seenByJob, cache);
    EXPECT_EQ(seenByPlainThread, nullptr);
    EXPECT_EQ(seenOutside, nullptr);
    EXPECT_EQ(Context::modelCache(), nullptr);
}

}  // namespace
}  // namespace sonavex
