#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Sonavex/diarization/sortformer/SortformerError.h"
#include "Sonavex/diarization/sortformer/SortformerModels.h"
#include "Sonavex/shared/Repo.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/LocalHub.h"

namespace sonavex {
namespace {

namespace fs = std::filesystem;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
using platform::MLMultiArray;
using testsupport::HubFault;
using testsupport::LocalHub;

constexpr std::int64_t D = 512;
constexpr std::int64_t S = 4;

fs::path fixture(const std::string& set) {
    return wrenly_test::fixtureModelFolder(set) / "Sortformer_v2.1.mlmodelc";
}

SortformerModels loadFixture(const std::string& set) {
    return SortformerModels::load(SortformerConfig::defaultConfig(), fixture(set));
}

// Chunk features where mel frames 0..7 (output frame 0) carry 0.9 in the low
// bands and mel frames 8..15 (output frame 1) 0.6 in the high bands.
std::vector<float> scriptedChunk() {
    std::vector<float> chunk(112 * 128, 0.0F);
    for (int mel = 0; mel < 8; ++mel)
        for (int band = 0; band < 64; ++band) chunk[mel * 128 + band] = 0.9F;
    for (int mel = 8; mel < 16; ++mel)
        for (int band = 64; band < 128; ++band) chunk[mel * 128 + band] = 0.6F;
    return chunk;
}

// Memory frames whose embeddings start with the given first value.
std::vector<float> memory(std::initializer_list<float> firstValues) {
    std::vector<float> values;
    for (float first : firstValues) {
        values.push_back(first);
        values.insert(values.end(), D - 1, 0.0F);
    }
    return values;
}

bool allZero(const MLMultiArray& array) {
    for (std::int64_t i = 0; i < array.count(); ++i)
        if (array.value(i) != 0.0) return false;
    return true;
}

TEST(SortformerModels, InputArraysFollowTheConfiguration) {
    const platform::MLModel model = loadFixture("sortformer").mainModel();
    struct Case {
        const SortformerConfig* config;
        std::vector<std::int64_t> chunk, fifo, spkcache;
    };
    const Case cases[] = {
        {&SortformerConfig::fastV2(), {1, 112, 128}, {1, 40, 512}, {1, 188, 512}},
        {&SortformerConfig::balancedV2_1(), {1, 112, 128}, {1, 188, 512}, {1, 188, 512}},
        {&SortformerConfig::highContextV2(), {1, 3048, 128}, {1, 40, 512}, {1, 188, 512}},
    };
    for (const Case& c : cases) {
        const SortformerModels models(*c.config, model, 0.5);
        EXPECT_EQ(models.chunkArray().shape(), c.chunk);
        EXPECT_EQ(models.fifoArray().shape(), c.fifo);
        EXPECT_EQ(models.spkcacheArray().shape(), c.spkcache);
        for (const MLMultiArray* array : {&models.chunkArray(), &models.fifoArray(), &models.spkcacheArray()}) {
            EXPECT_EQ(array->dataType(), platform::MLMultiArrayDataType::float32);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->dataPointer()) % 64, 0u);
        }
        for (const MLMultiArray* array :
             {&models.chunkLengthArray(), &models.fifoLengthArray(), &models.spkcacheLengthArray()}) {
            EXPECT_EQ(array->shape(), std::vector<std::int64_t>{1});
            EXPECT_EQ(array->dataType(), platform::MLMultiArrayDataType::int32);
        }
        EXPECT_EQ(models.compilationDuration(), 0.5);
    }
}

TEST(SortformerModels, RunsChunksAndSendsEmptyMemoryAsZeros) {
    const SortformerModels models = loadFixture("sortformer");
    const std::vector<float> chunk = scriptedChunk();
    // Two cache frames and one FIFO frame come back first, read from their embeddings.
    auto output = models.runMainModel(chunk, 112, memory({0.7F, 0.3F}), 2, memory({0.4F}), 1);
    ASSERT_EQ(output.predictions.size(), static_cast<std::size_t>((2 + 1 + 14) * S));
    EXPECT_FLOAT_EQ(output.predictions[0], 0.7F);
    EXPECT_FLOAT_EQ(output.predictions[1 * S], 0.3F);
    EXPECT_FLOAT_EQ(output.predictions[2 * S], 0.4F);
    EXPECT_FLOAT_EQ(output.predictions[3 * S], 0.9F);
    EXPECT_FLOAT_EQ(output.predictions[4 * S + 1], 0.6F);
    EXPECT_EQ(output.chunkLength, 14);
    ASSERT_EQ(output.chunkEmbeddings.size(), static_cast<std::size_t>(14 * D));
    EXPECT_EQ(output.chunkEmbeddings[D + 4], 1.0F);

    // The first chunk of a stream: no memory, so both arrays are zero again.
    output = models.runMainModel(chunk, 100, {}, 0, {}, 0);
    EXPECT_EQ(output.predictions.size(), static_cast<std::size_t>(14 * S));
    EXPECT_EQ(output.chunkLength, 13);
    EXPECT_TRUE(allZero(models.fifoArray()));
    EXPECT_TRUE(allZero(models.spkcacheArray()));
    EXPECT_EQ(models.fifoLengthArray().value(0), 0.0);
    EXPECT_EQ(models.spkcacheLengthArray().value(0), 0.0);
    EXPECT_EQ(models.chunkLengthArray().value(0), 100.0);
}

TEST(SortformerModels, SourcesAreCutOrZeroPadded) {
    const SortformerModels models = loadFixture("sortformer");
    std::vector<float> longChunk(112 * 128 + 64, 2.0F);
    (void)models.runMainModel(longChunk, 112, std::vector<float>(189 * D, 1.0F), 188, {}, 0);
    EXPECT_EQ(models.chunkArray().value(112 * 128 - 1), 2.0);
    EXPECT_EQ(models.spkcacheArray().value(188 * D - 1), 1.0);

    (void)models.runMainModel(std::vector<float>(10, 3.0F), 112, memory({0.5F}), 1, {}, 0);
    EXPECT_EQ(models.chunkArray().value(9), 3.0);
    EXPECT_EQ(models.chunkArray().value(10), 0.0);
    EXPECT_EQ(models.chunkArray().value(112 * 128 - 1), 0.0);
    EXPECT_EQ(models.spkcacheArray().value(0), 0.5);
    EXPECT_EQ(models.spkcacheArray().value(D), 0.0);
}

TEST(SortformerModels, OutputNamesAndFallbacks) {
    struct Case {
        std::string set;
        std::string error;  // empty when the chunk runs
    };
    const Case cases[] = {
        {"sortformer-plain-names", ""},
        {"sortformer-both-names", ""},
        {"sortformer-float16", ""},
        {"sortformer-empty-length", ""},
        {"sortformer-no-length",
         "Inference failed: Missing chunk_pre_encoder_lengths or chunk_pre_encoder_lengths_out"},
        {"sortformer-no-predictions", "Inference failed: Missing speaker_preds or speaker_preds_out"},
        {"sortformer-float16-plain", "Inference failed: Missing chunk_pre_encoder_embs_out"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const SortformerModels models = loadFixture(c.set);
        if (!c.error.empty()) {
            try {
                (void)models.runMainModel(scriptedChunk(), 112, {}, 0, {}, 0);
                ADD_FAILURE() << "no error";
            } catch (const SortformerError& error) {
                EXPECT_EQ(error.kind(), SortformerError::Kind::inferenceFailed);
                EXPECT_EQ(error.what(), c.error);
            }
            continue;
        }
        const auto output = models.runMainModel(scriptedChunk(), 112, {}, 0, {}, 0);
        EXPECT_FLOAT_EQ(output.predictions[0], 0.9F);
        EXPECT_EQ(output.chunkLength, 14);
        ASSERT_EQ(output.chunkEmbeddings.size(), static_cast<std::size_t>(14 * D));
        EXPECT_NEAR(output.chunkEmbeddings[0], 0.9F, 1e-3F);
        EXPECT_EQ(output.chunkEmbeddings[3 * D + 100], 3.0F);
    }
}

TEST(SortformerModels, PackageFolderIsCompiledAndItsTemporaryFolderRemoved) {
    ScratchFolder temporary;
    const ScopedEnvironment tmp("TMPDIR", temporary.path().string());
    const SortformerModels models =
        SortformerModels::load(SortformerConfig::defaultConfig(),
                               wrenly_test::fixtureModelFolder("sortformer-package") / "Sortformer_v2.1.mlpackage");
    EXPECT_TRUE(fs::is_empty(temporary.path()));
    EXPECT_FLOAT_EQ(models.runMainModel(scriptedChunk(), 112, {}, 0, {}, 0).predictions[0], 0.9F);
}

TEST(SortformerModels, PredictionFailurePropagates) {
    const SortformerModels models = loadFixture("sortformer-fails");
    // The scripted model fails once the memory holds 12 frames (the third chunk).
    const auto frames = [](std::int64_t count) {
        return std::vector<float>(static_cast<std::size_t>(count * D), 0.0F);
    };
    EXPECT_NO_THROW((void)models.runMainModel(scriptedChunk(), 112, {}, 0, frames(6), 6));
    EXPECT_THROW((void)models.runMainModel(scriptedChunk(), 112, frames(2), 2, frames(10), 10), platform::MLError);
}

TEST(SortformerModels, DefaultConfigurationFollowsCi) {
    {
        const ScopedEnvironment ci("CI", "true");
        const auto configuration = SortformerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    const ScopedEnvironment ci("CI", std::nullopt);
    EXPECT_EQ(SortformerModels::defaultConfiguration().computeUnits, platform::MLComputeUnits::all);
}

class SortformerHubTest : public testing::Test {
public:
    LocalHub hub;
    ScratchFolder models;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    const std::string modelFile = LocalHub::filePath(remotePath(Repo::sortformer), "Sortformer_v2.1.mlmodelc/model.pt");

    void SetUp() override {
        hub.addFolder(remotePath(Repo::sortformer), "Sortformer_v2.1.mlmodelc", fixture("sortformer"));
    }

    SortformerModels load() {
        return SortformerModels::loadFromHuggingFace(SortformerConfig::defaultConfig(), models.path(),
                                                     platform::MLComputeUnits::cpuOnly);
    }
};

TEST_F(SortformerHubTest, DamagedFirstDownloadIsDeletedAndRetriedOnce) {
    const fs::path cache = models.path() / "sortformer";
    fs::create_directories(cache);
    hubtest::writeFile(cache / "stray.bin", "left over");
    HubFault damaged = HubFault::truncated(16);
    damaged.times = 1;
    hub.addFault(modelFile, damaged);
    testsupport::CapturedOutput captured(testsupport::CapturedOutput::Stream::standardError);
    const SortformerModels loaded = load();
    const std::string log = captured.release();
    EXPECT_NE(log.find("First load failed: "), std::string::npos) << log;
    EXPECT_FALSE(fs::exists(cache / "stray.bin"));
    EXPECT_FLOAT_EQ(loaded.runMainModel(scriptedChunk(), 112, {}, 0, {}, 0).predictions[0], 0.9F);
}

TEST_F(SortformerHubTest, SecondFailurePropagates) {
    hub.addFault(modelFile, HubFault::withStatus(500, "broken"));
    testsupport::CapturedOutput captured(testsupport::CapturedOutput::Stream::standardError);
    EXPECT_ANY_THROW(load());
    const std::string log = captured.release();
    const auto first = log.find("First load failed: ");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("First load failed: ", first + 1), std::string::npos) << log;
}

TEST_F(SortformerHubTest, ConfigurationWithoutVariantIsRefused) {
    SortformerConfig config = SortformerConfig::defaultConfig();
    config.modelVariant.reset();
    try {
        (void)SortformerModels::loadFromHuggingFace(config, models.path(), platform::MLComputeUnits::cpuOnly);
        ADD_FAILURE() << "no error";
    } catch (const SortformerError& error) {
        EXPECT_STREQ(error.what(), "Failed to load Sortformer model: Unsupported Sortformer configuration");
    }
    EXPECT_EQ(hub.requestCount(), 0u);
}

}  // namespace
}  // namespace sonavex
