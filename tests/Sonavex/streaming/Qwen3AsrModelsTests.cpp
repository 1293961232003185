// The decoder-language-model model set on disk: completeness, the embedding
// table's checks and lookups, the vocabulary, package compilation and the
// hub download.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Sonavex/shared/Repo.h"
#include "Sonavex/streaming/EmbeddingWeights.h"
#include "Sonavex/streaming/Qwen3AsrError.h"
#include "Sonavex/streaming/Qwen3AsrModels.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/streaming/Qwen3AsrTestSupport.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
using sonavex::EmbeddingWeights;
using sonavex::Qwen3AsrError;
using sonavex::Qwen3AsrModels;
using sonavex::Qwen3AsrVariant;
using namespace qwen3test;

namespace {

std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const Qwen3AsrError& error) {
        return error.what();
    }
    return "no failure";
}

void makeEntries(const fs::path& folder, const std::vector<std::string>& entries) {
    fs::create_directories(folder);
    for (const auto& entry : entries) {
        if (entry.ends_with(".mlmodelc"))
            fs::create_directories(folder / entry);
        else
            hubtest::writeFile(folder / entry, "x");
    }
}

}  // namespace

TEST(Qwen3AsrModels, ModelsExistOnlyWhenAllFourEntriesArePresent) {
    const std::vector<std::string> all{"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc",
                                       "qwen3_asr_embeddings.bin", "vocab.json"};
    struct Case {
        std::vector<std::string> entries;
        bool exists;
    };
    const std::vector<Case> cases{
        {{}, false},
        {{all[0], all[1], all[2]}, false},
        {{all[1], all[2], all[3]}, false},
        {all, true},  // the two compiled models are empty folders here
    };
    for (const auto& testCase : cases) {
        ScratchFolder scratch;
        makeEntries(scratch.path() / "set", testCase.entries);
        EXPECT_EQ(Qwen3AsrModels::modelsExist(scratch.path() / "set"), testCase.exists) << testCase.entries.size();
    }
}

TEST(Qwen3AsrModels, DefaultFoldersSitUnderTheModelsRoot) {
    ScratchFolder scratch;
    ScopedEnvironment data{"XDG_DATA_HOME", scratch.path().string()};
    const fs::path root = scratch.path() / "Sonavex" / "Models" / "qwen3-asr-0.6b";
    EXPECT_EQ(Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::int8), root / "int8");
    EXPECT_EQ(Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::f32), root / "f32");
    EXPECT_FALSE(fs::exists(root));
}

TEST(EmbeddingWeights, ChecksHeaderThenLengthInOrder) {
    struct Case {
        std::uint64_t length;
        std::uint32_t rows;
        std::uint32_t width;
        std::string failure;
    };
    const std::vector<Case> cases{
        {embeddingFileBytes, 151936, 1024, "no failure"},
        {embeddingFileBytes + 1, 151936, 1024,
         "Generation failed: Embedding file size mismatch: expected 311164936, got 311164937"},
        {embeddingFileBytes - 2, 151936, 1024,
         "Generation failed: Embedding file size mismatch: expected 311164936, got 311164934"},
        {7, 151936, 1024, "Invalid vocabulary file"},
        {0, 151936, 1024, "Invalid vocabulary file"},
        {embeddingFileBytes, 1024, 151936, "Generation failed: Embedding vocab size 1024 != config 151936"},
        {8, 1024, 151936, "Generation failed: Embedding vocab size 1024 != config 151936"},
        {embeddingFileBytes, 151936, 896, "Generation failed: Embedding hidden size 896 != config 1024"},
    };
    for (const auto& testCase : cases) {
        ScratchFolder scratch;
        const fs::path file = scratch.path() / "qwen3_asr_embeddings.bin";
        writeEmbeddingFile(file, {}, testCase.length, testCase.rows, testCase.width);
        EXPECT_EQ(failureText([&] { EmbeddingWeights weights(file); }), testCase.failure) << testCase.length;
    }
}

TEST(EmbeddingWeights, SomethingOtherThanAFileIsAFileSystemError) {
    ScratchFolder scratch;
    const fs::path pipe = scratch.path() / "pipe.bin";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const fs::path& path : {scratch.path(), pipe, scratch.path() / "missing.bin"})
        EXPECT_THROW(EmbeddingWeights weights(path), fs::filesystem_error) << path;
}

TEST(EmbeddingWeights, LooksUpHalfFloatRowsAndGivesZerosOutsideTheTable) {
    ScratchFolder scratch;
    const fs::path file = scratch.path() / "qwen3_asr_embeddings.bin";
    std::vector<float> five(1024);
    for (std::size_t i = 0; i < five.size(); ++i) five[i] = static_cast<float>(i) / 8.0f - 3.0f;
    writeEmbeddingFile(file, {{0, {0.5f, -2.0f}}, {5, five}, {151935, {7.0f}}});
    {
        // The half bits 0x3C00 at the start of row 7, written raw.
        const int fd = ::open(file.c_str(), O_WRONLY);
        const std::uint16_t one = 0x3C00;
        ASSERT_EQ(::pwrite(fd, &one, 2, 8 + 7 * 1024 * 2), 2);
        ::close(fd);
    }
    const EmbeddingWeights weights(file);
    EXPECT_EQ(weights.vocabSize(), 151936);
    EXPECT_EQ(weights.hiddenSize(), 1024);
    EXPECT_EQ(weights.data().size(), embeddingFileBytes);

    const std::vector<float> zeros(1024, 0.0f);
    for (const std::int64_t outside : {std::int64_t{-1}, std::int64_t{151936}, std::int64_t{1} << 40})
        EXPECT_EQ(weights.embedding(outside), zeros) << outside;
    EXPECT_EQ(weights.embedding(0)[0], 0.5f);
    EXPECT_EQ(weights.embedding(0)[1], -2.0f);
    EXPECT_EQ(weights.embedding(7)[0], 1.0f);
    EXPECT_EQ(weights.embedding(5), five);
    EXPECT_EQ(weights.embedding(151935)[0], 7.0f);

    EXPECT_TRUE(weights.embeddings({}).empty());
    const std::vector<std::int32_t> ids{5, -3, 5};
    const auto rows = weights.embeddings(ids);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], five);
    EXPECT_EQ(rows[1], zeros);
    EXPECT_EQ(rows[2], five);
}

TEST(Qwen3AsrModels, LoadsTheSetAndInvertsTheVocabulary) {
    ScratchFolder scratch;
    const fs::path folder = scratch.path() / "set";
    makeModelFolder(folder);
    hubtest::writeFile(folder / "vocab.json", R"({"x": 1, "y": 2})");
    LogCapture log("Qwen3AsrModels");
    const Qwen3AsrModels models = Qwen3AsrModels::load(folder, platform::MLComputeUnits::cpuOnly);
    EXPECT_EQ(models.vocabulary, (std::unordered_map<std::int64_t, std::string>{{1, "x"}, {2, "y"}}));
    EXPECT_EQ(models.embeddingWeights->embedding(3)[0], 3.0f);
    EXPECT_EQ(models.audioEncoder.configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(log.contains("Loading Qwen3-ASR models (2-model pipeline) from " + folder.string()));
    EXPECT_TRUE(log.contains("Loaded vocabulary: 2 tokens"));
    EXPECT_EQ(log.countStartingWith("Loaded embedding weights in "), 1u);
    EXPECT_EQ(log.countStartingWith("Loaded Qwen3-ASR models (2-model) in "), 1u);
}

TEST(Qwen3AsrModels, RefusesMissingFilesAndVocabulariesThatAreNotObjectsOfIntegers) {
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> spoil;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"string value", [](const fs::path& f) { hubtest::writeFile(f / "vocab.json", R"({"x": "1"})"); },
         "Invalid vocabulary file"},
        {"fraction", [](const fs::path& f) { hubtest::writeFile(f / "vocab.json", R"({"x": 1.5})"); },
         "Invalid vocabulary file"},
        {"list", [](const fs::path& f) { hubtest::writeFile(f / "vocab.json", "[1, 2]"); }, "Invalid vocabulary file"},
        {"no vocabulary", [](const fs::path& f) { fs::remove(f / "vocab.json"); },
         "Qwen3-ASR model not found: vocab.json"},
        {"no table", [](const fs::path& f) { fs::remove(f / "qwen3_asr_embeddings.bin"); },
         "Qwen3-ASR model not found: qwen3_asr_embeddings.bin"},
        {"no decoder", [](const fs::path& f) { fs::remove_all(f / "qwen3_asr_decoder_stateful.mlmodelc"); },
         "Qwen3-ASR model not found: qwen3_asr_decoder_stateful"},
    };
    for (const auto& testCase : cases) {
        ScratchFolder scratch;
        makeModelFolder(scratch.path());
        testCase.spoil(scratch.path());
        EXPECT_EQ(failureText([&] { (void)Qwen3AsrModels::load(scratch.path(), platform::MLComputeUnits::all); }),
                  testCase.failure)
            << testCase.name;
    }
}

TEST(Qwen3AsrModels, CompilesAnEncoderPackageOnceAndKeepsTheCompiledFolder) {
    ScratchFolder scratch;
    makeModelFolder(scratch.path());
    fs::remove_all(scratch.path() / "qwen3_asr_audio_encoder_v2.mlmodelc");
    fs::copy(fixtureFolder() / "qwen3_asr_audio_encoder_v2.mlpackage",
             scratch.path() / "qwen3_asr_audio_encoder_v2.mlpackage", fs::copy_options::recursive);
    LogCapture log("Qwen3AsrModels");
    (void)Qwen3AsrModels::load(scratch.path(), platform::MLComputeUnits::all);
    EXPECT_TRUE(fs::exists(scratch.path() / "qwen3_asr_audio_encoder_v2.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(scratch.path() / "qwen3_asr_audio_encoder_v2.mlpackage"));
    EXPECT_TRUE(log.contains("Compiling qwen3_asr_audio_encoder_v2.mlpackage -> .mlmodelc ..."));
    EXPECT_EQ(log.countStartingWith("  qwen3_asr_audio_encoder_v2: compiled in "), 1u);

    (void)Qwen3AsrModels::load(scratch.path(), platform::MLComputeUnits::all);
    EXPECT_EQ(log.countStartingWith("Compiling "), 1u);
}

namespace {

struct HubFixture {
    HubFixture() {
        const fs::path published = source.path() / "f32";
        fs::create_directories(published);
        for (const char* model : {"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc"})
            fs::copy(fixtureFolder() / model, published / model, fs::copy_options::recursive);
        fs::copy_file(fixtureFolder() / "vocab.json", published / "vocab.json");
        // The download never reads the table, so a stand-in keeps the test small.
        hubtest::writeFile(published / "qwen3_asr_embeddings.bin", "hub table");
        hub.addFolder(sonavex::remotePath(sonavex::Repo::qwen3Asr), "f32", published);
    }

    ScratchFolder source;
    ScratchFolder scratch;
    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    ScopedEnvironment data{"XDG_DATA_HOME", scratch.path().string()};
};

}  // namespace

TEST(Qwen3AsrModels, ForcedDownloadReplacesACompleteDefaultFolder) {
    HubFixture fixture;
    const fs::path folder = Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::f32);
    makeEntries(folder, {"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc",
                         "qwen3_asr_embeddings.bin", "vocab.json", "stale.txt"});

    LogCapture log("Qwen3AsrModels");
    EXPECT_EQ(Qwen3AsrModels::download(Qwen3AsrVariant::f32), folder);
    EXPECT_EQ(fixture.hub.requestCount(), 0u);
    EXPECT_TRUE(log.contains("Qwen3-ASR f32 models already present at: " + folder.string()));

    EXPECT_EQ(Qwen3AsrModels::download(Qwen3AsrVariant::f32, std::nullopt, true), folder);
    EXPECT_FALSE(fs::exists(folder / "stale.txt"));
    EXPECT_EQ(hubtest::readFile(folder / "qwen3_asr_embeddings.bin"), "hub table");
    EXPECT_TRUE(fs::exists(folder / "qwen3_asr_decoder_stateful.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(folder / "vocab.json"));
    EXPECT_TRUE(log.contains("Downloading Qwen3-ASR f32 models from HuggingFace..."));
    EXPECT_TRUE(log.contains("Successfully downloaded Qwen3-ASR f32 models"));
}

TEST(Qwen3AsrModels, DownloadFillsTheCallersOwnFolder) {
    HubFixture fixture;
    const fs::path own = fixture.scratch.path() / "elsewhere" / "asr";
    EXPECT_EQ(Qwen3AsrModels::download(Qwen3AsrVariant::f32, own), own);
    EXPECT_TRUE(Qwen3AsrModels::modelsExist(own));
    EXPECT_FALSE(fs::exists(Qwen3AsrModels::defaultCacheDirectory(Qwen3AsrVariant::f32)));
}
