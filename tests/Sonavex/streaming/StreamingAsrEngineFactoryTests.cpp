// Which recogniser the factory makes for each streaming model variant.
#include <gtest/gtest.h>

#include "Sonavex/streaming/NemotronStreamingAsrManager.h"
#include "Sonavex/streaming/StreamingAsrEngineFactory.h"
#include "Sonavex/streaming/StreamingEouAsrManager.h"

using namespace sonavex;

TEST(StreamingAsrEngineFactory, MakesTheRecogniserOfEachVariant) {
    const struct {
        StreamingModelVariant variant;
        std::string displayName;
        std::optional<StreamingChunkSize> eouChunk;
        std::optional<NemotronChunkSize> cacheAwareChunk;
    } cases[] = {
        {StreamingModelVariant::parakeetEou160ms, "Parakeet EOU 120M (160ms)", StreamingChunkSize::ms160, {}},
        {StreamingModelVariant::parakeetEou320ms, "Parakeet EOU 120M (630ms)", StreamingChunkSize::ms320, {}},
        {StreamingModelVariant::parakeetEou1280ms, "Parakeet EOU 120M (1280ms)", StreamingChunkSize::ms1280, {}},
        {StreamingModelVariant::nemotron560ms, "Nemotron 0.6B (1120ms)", {}, NemotronChunkSize::ms560},
        {StreamingModelVariant::nemotron1120ms, "Nemotron 0.6B (1120ms)", {}, NemotronChunkSize::ms1120},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(rawValue(expected.variant));
        const std::unique_ptr<StreamingAsrEngine> engine = StreamingAsrEngineFactory::create(expected.variant);
        EXPECT_EQ(engine->displayName(), expected.displayName);
        const auto* eou = dynamic_cast<const StreamingEouAsrManager*>(engine.get());
        const auto* cacheAware = dynamic_cast<const NemotronStreamingAsrManager*>(engine.get());
        ASSERT_EQ(eou != nullptr, expected.eouChunk.has_value());
        ASSERT_EQ(cacheAware != nullptr, expected.cacheAwareChunk.has_value());
        if (eou) {
            EXPECT_EQ(eou->chunkSize(), *expected.eouChunk);
            EXPECT_EQ(eou->eouDebounceMs(), 1280);
            EXPECT_FALSE(eou->debugFeatures());
        } else {
            EXPECT_EQ(cacheAware->requestedChunkSize(), expected.cacheAwareChunk);
        }
    }
}

TEST(StreamingAsrEngineFactory, PassesAGivenConfigurationOn) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    const auto eou = StreamingAsrEngineFactory::create(StreamingModelVariant::parakeetEou320ms, configuration);
    EXPECT_EQ(dynamic_cast<const StreamingEouAsrManager&>(*eou).configuration().computeUnits,
              platform::MLComputeUnits::cpuOnly);
    const auto cacheAware = StreamingAsrEngineFactory::create(StreamingModelVariant::nemotron560ms, configuration);
    EXPECT_EQ(dynamic_cast<const NemotronStreamingAsrManager&>(*cacheAware).mlConfiguration().computeUnits,
              platform::MLComputeUnits::cpuOnly);
}
