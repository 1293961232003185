// The streaming model variants, chunk sizes and the cache-aware configuration.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/streaming/NemotronChunkSize.h"
#include "Sonavex/streaming/NemotronStreamingConfig.h"
#include "Sonavex/streaming/StreamingModelVariant.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"

using namespace sonavex;

TEST(StreamingModelVariant, NamesRepositoriesAndChunkSizesFollowTheTable) {
    struct Row {
        StreamingModelVariant variant;
        const char* raw;
        const char* display;
        EngineFamily family;
        Repo repo;
        std::optional<StreamingChunkSize> eou;
        std::optional<NemotronChunkSize> nemotron;
    };
    const std::vector<Row> rows{
        {StreamingModelVariant::parakeetEou160ms, "parakeet-eou-160ms", "Parakeet EOU 120M (160ms)",
         EngineFamily::parakeetEou, Repo::parakeetEou160, StreamingChunkSize::ms160, std::nullopt},
        {StreamingModelVariant::parakeetEou320ms, "parakeet-eou-320ms", "Parakeet EOU 120M (320ms)",
         EngineFamily::parakeetEou, Repo::parakeetEou320, StreamingChunkSize::ms320, std::nullopt},
        {StreamingModelVariant::parakeetEou1280ms, "parakeet-eou-1280ms", "Parakeet EOU 120M (1280ms)",
         EngineFamily::parakeetEou, Repo::parakeetEou1280, StreamingChunkSize::ms1280, std::nullopt},
        {StreamingModelVariant::nemotron560ms, "nemotron-560ms", "Nemotron 0.6B (560ms)", EngineFamily::nemotron,
         Repo::nemotronStreaming560, std::nullopt, NemotronChunkSize::ms560},
        {StreamingModelVariant::nemotron1120ms, "nemotron-1120ms", "Nemotron 0.6B (1120ms)", EngineFamily::nemotron,
         Repo::nemotronStreaming1120, std::nullopt, NemotronChunkSize::ms1120},
    };
    ASSERT_EQ(allStreamingModelVariants().size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allStreamingModelVariants()[i], row.variant);
        EXPECT_EQ(rawValue(row.variant), row.raw);
        EXPECT_EQ(streamingModelVariantFromRawValue(row.raw), row.variant);
        EXPECT_EQ(displayName(row.variant), row.display);
        EXPECT_EQ(engineFamily(row.variant), row.family);
        EXPECT_EQ(repo(row.variant), row.repo);
        EXPECT_EQ(eouChunkSize(row.variant), row.eou);
        EXPECT_EQ(nemotronChunkSize(row.variant), row.nemotron);
    }
    for (const char* unknown : {"PARAKEET-EOU-320MS", "parakeet-eou-640ms", "", "parakeet"})
        EXPECT_FALSE(streamingModelVariantFromRawValue(unknown)) << unknown;
    EXPECT_EQ(engineFamilyFromRawValue("parakeet-eou"), EngineFamily::parakeetEou);
    EXPECT_EQ(engineFamilyFromRawValue("nemotron"), EngineFamily::nemotron);
    EXPECT_FALSE(engineFamilyFromRawValue("parakeet"));
    EXPECT_EQ(rawValue(EngineFamily::parakeetEou), "parakeet-eou");
}

TEST(StreamingChunkSize, EveryConstantOfEverySize) {
    struct Row {
        StreamingChunkSize size;
        std::int64_t chunk, shift, valid, preCache, mel, durationMs;
        const char* folder;
    };
    for (const Row& row : {Row{StreamingChunkSize::ms160, 2560, 1280, 2, 16, 17, 160, "160ms"},
                           Row{StreamingChunkSize::ms320, 10080, 5120, 4, 9, 64, 630, "320ms"},
                           Row{StreamingChunkSize::ms1280, 20480, 20480, 16, 16, 129, 1280, "1280ms"}}) {
        SCOPED_TRACE(row.folder);
        EXPECT_EQ(chunkSamples(row.size), row.chunk);
        EXPECT_EQ(shiftSamples(row.size), row.shift);
        EXPECT_EQ(validOutputLen(row.size), row.valid);
        EXPECT_EQ(preCacheSize(row.size), row.preCache);
        EXPECT_EQ(melFrames(row.size), row.mel);
        EXPECT_EQ(durationMs(row.size), row.durationMs);
        EXPECT_EQ(modelSubdirectory(row.size), row.folder);
        // The mel frame count is what the front end gives for one chunk.
        EXPECT_EQ(melFrames(row.size), (row.chunk + 512 - 400) / 160 + 1);
    }
}

TEST(NemotronChunkSize, RawValuesRepositoriesAndFolders) {
    EXPECT_EQ(allNemotronChunkSizes()[0], NemotronChunkSize::ms1120);
    EXPECT_EQ(allNemotronChunkSizes()[1], NemotronChunkSize::ms560);
    EXPECT_EQ(nemotronChunkSizeFromRawValue(1120), NemotronChunkSize::ms1120);
    EXPECT_EQ(nemotronChunkSizeFromRawValue(560), NemotronChunkSize::ms560);
    EXPECT_FALSE(nemotronChunkSizeFromRawValue(320));
    EXPECT_EQ(subdirectory(NemotronChunkSize::ms560), "nemotron_coreml_560ms");
    EXPECT_EQ(subdirectory(NemotronChunkSize::ms1120), "nemotron_coreml_1120ms");
    EXPECT_EQ(repo(NemotronChunkSize::ms560), Repo::nemotronStreaming560);
    for (const auto size : allNemotronChunkSizes()) EXPECT_EQ(subPath(repo(size)), subdirectory(size));
}

TEST(NemotronStreamingConfig, ReadsOnlyExactIntegersAndKeepsDefaultsForTheRest) {
    const NemotronStreamingConfig defaults;
    EXPECT_EQ(defaults.chunkSamples(), 17920);
    EXPECT_EQ(defaults.cacheChannelShape(), (std::vector<std::int64_t>{1, 24, 70, 1024}));

    hubtest::ScratchFolder scratch;
    const auto read = [&](const std::string& text) {
        hubtest::writeFile(scratch.path() / "metadata.json", text);
        return NemotronStreamingConfig(scratch.path() / "metadata.json");
    };
    EXPECT_EQ(read("{}"), defaults);
    EXPECT_EQ(read(R"({"blank_idx": "1024", "decoder_hidden": 640.5, "vocab_size": null, "extra": 3})"), defaults);
    EXPECT_EQ(read(R"({"cache_channel_shape": [1, 24.5, 70, 1024], "encoder_dim": {"a": 1}})"), defaults);

    const auto half = read(R"({"chunk_mel_frames": 56})");
    EXPECT_EQ(half.chunkSamples(), 8960);
    EXPECT_EQ(half.chunkMs(), 1120);
    EXPECT_EQ(half.totalMelFrames(), 121);

    const auto read2 = read(R"({"blank_idx": 8192.0, "decoder_layers": -3, "cache_time_shape": [1, 24, 1024]})");
    EXPECT_EQ(read2.blankIdx(), 8192);
    EXPECT_EQ(read2.decoderLayers(), -3);
    EXPECT_EQ(read2.cacheTimeShape(), (std::vector<std::int64_t>{1, 24, 1024}));

    // Failures: the top-level array has its own text; other shapes and bad
    // bytes are the parser's errors; a missing file is the read error.
    // So has a document nested deeper than any configuration, even where the
    // deep part is a key nobody reads.
    const std::string deep = "{\"extra\": " + std::string(100000, '[') + std::string(100000, ']') + "}";
    for (const std::string& array : {std::string("[]"), std::string("[1, 2]"), deep}) {
        try {
            (void)read(array);
            ADD_FAILURE() << array.substr(0, 40);
        } catch (const ASRError& error) {
            EXPECT_STREQ(error.what(), "ASR processing failed: Invalid metadata.json format");
        }
    }
    for (const char* notAnObject : {"42", "\"text\"", "true", "null", "{not json"})
        EXPECT_THROW((void)read(notAnObject), nlohmann::json::exception) << notAnObject;
    EXPECT_THROW(NemotronStreamingConfig(scratch.path() / "absent.json"), std::filesystem::filesystem_error);

    // A sample count that would not fit is refused rather than wrapped.
    EXPECT_THROW((void)read(R"({"chunk_mel_frames": 9223372036854775807})"), ASRError);
    EXPECT_THROW((void)read(R"({"chunk_mel_frames": -57646075230342349})"), ASRError);
    EXPECT_EQ(read(R"({"chunk_mel_frames": 57646075230342348})").chunkSamples(), 57646075230342348 * 160);
}
