// The repository catalogue, the required file sets, the Sortformer presets and
// the registry's URL forms and proxy settings.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "Sonavex/diarization/sortformer/SortformerConfig.h"
#include "Sonavex/shared/MLModelConfigurationUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/shared/ModelRegistry.h"
#include "Sonavex/shared/Repo.h"
#include "tests/support/CapturedOutput.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;

TEST(Repo, CatalogueRowsIncludingTheIrregularOnes) {
    struct Row {
        Repo repo;
        std::string name;
        std::string remotePath;
        std::optional<std::string> subPath;
        std::string folderName;
    };
    const Row rows[] = {
        {Repo::vad, "silero-vad-coreml", "Talvenor/silero-vad-coreml", std::nullopt, "silero-vad"},
        {Repo::parakeet, "parakeet-tdt-0.6b-v3-coreml", "Talvenor/parakeet-tdt-0.6b-v3-coreml", std::nullopt,
         "parakeet-tdt-0.6b-v3"},
        {Repo::parakeetCtc06b, "parakeet-ctc-0.6b-coreml", "Talvenor/parakeet-ctc-0.6b-coreml", std::nullopt,
         "parakeet-ctc-0.6b-coreml"},
        {Repo::parakeetEou160, "parakeet-realtime-eou-120m-coreml/160ms", "Talvenor/parakeet-realtime-eou-120m-coreml",
         "160ms", "parakeet-eou-streaming/160ms"},
        {Repo::nemotronStreaming560, "nemotron-speech-streaming-en-0.6b-coreml/560ms",
         "Talvenor/nemotron-speech-streaming-en-0.6b-coreml", "nemotron_coreml_560ms", "nemotron-streaming/560ms"},
        {Repo::kokoro, "kokoro-82m-coreml", "Talvenor/kokoro-82m-coreml", std::nullopt, "kokoro"},
        {Repo::sortformer, "diar-streaming-sortformer-coreml", "Talvenor/diar-streaming-sortformer-coreml",
         std::nullopt, "sortformer"},
        {Repo::qwen3AsrInt8, "qwen3-asr-0.6b-coreml/int8", "Talvenor/qwen3-asr-0.6b-coreml", "int8",
         "qwen3-asr-0.6b/int8"},
        {Repo::parakeetTdtCtc110m, "parakeet-tdt-ctc-110m-coreml", "Talvenor/parakeet-tdt-ctc-110m-coreml",
         std::nullopt, "parakeet-tdt-ctc-110m"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(name(row.repo), row.name);
        EXPECT_EQ(rawValue(row.repo), "Talvenor/" + row.name);
        EXPECT_EQ(remotePath(row.repo), row.remotePath);
        EXPECT_EQ(subPath(row.repo), row.subPath);
        EXPECT_EQ(folderName(row.repo), row.folderName);
    }
}

TEST(Repo, RawValuesIdentifyExactlyTheNineteenCases) {
    ASSERT_EQ(allRepos().size(), 19u);
    EXPECT_EQ(allRepos().front(), Repo::vad);
    EXPECT_EQ(allRepos().back(), Repo::parakeetTdtCtc110m);
    std::set<std::string> rawValues;
    for (const Repo repo : allRepos()) {
        EXPECT_EQ(repoFromRawValue(rawValue(repo)), repo);
        rawValues.insert(rawValue(repo));
    }
    EXPECT_EQ(rawValues.size(), 19u);
    EXPECT_EQ(repoFromRawValue("Talvenor/parakeet-tdt-0.6b-v3-coreml"), Repo::parakeet);
    for (const char* text :
         {"parakeet-tdt-0.6b-v3-coreml", "talvenor/parakeet-tdt-0.6b-v3-coreml", "Talvenor/PARAKEET-TDT-0.6B-V3-COREML",
          "Talvenor/parakeet-tdt-0.6b-v3-coreml ", "Talvenor/", ""})
        EXPECT_EQ(repoFromRawValue(text), std::nullopt) << text;
}

TEST(MLModelConfigurationUtils, ModelsFolderLivesInApplicationSupport) {
    ScopedEnvironment data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(), "/srv/data/Sonavex/Models");
    EXPECT_EQ(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetEou320),
              "/srv/data/Sonavex/Models/parakeet-eou-streaming/320ms");
}

TEST(ModelNames, RequiredSetsFollowRepositoryAndVariant) {
    using Set = ModelNames::NameSet;
    struct Case {
        Repo repo;
        std::optional<std::string> variant;
        Set expected;
    };
    const Case cases[] = {
        {Repo::parakeet,
         "anything",
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetTdtCtc110m,
         std::nullopt,
         {"Preprocessor.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"}},
        {Repo::parakeetCtc110m, std::nullopt, {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc"}},
        {Repo::diarizer,
         "offline",
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"}},
        {Repo::diarizer, "Offline", {"pyannote_segmentation.mlmodelc", "wespeaker_v2.mlmodelc"}},
        {Repo::nemotronStreaming1120,
         std::nullopt,
         {"preprocessor.mlmodelc", "encoder/encoder_int8.mlmodelc", "decoder.mlmodelc", "joint.mlmodelc",
          "tokenizer.json", "metadata.json"}},
        {Repo::parakeetEou1280,
         std::nullopt,
         {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc", "vocab.json"}},
        {Repo::kokoro,
         "kokoro_21_5s.mlmodelc",
         {"kokoro_21_5s.mlmodelc", "G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "g2p_vocab.json",
          "MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::sortformer, "Sortformer_v2.1.mlmodelc", {"Sortformer_v2.1.mlmodelc"}},
        {Repo::lseend,
         "DIHARD III/ls_eend_dih3_step",
         {"DIHARD III/ls_eend_dih3_step.mlmodelc", "DIHARD III/ls_eend_dih3_step.json"}},
        {Repo::pocketTts,
         std::nullopt,
         {"cond_step.mlmodelc", "flowlm_step.mlmodelc", "flow_decoder.mlmodelc", "mimi_decoder_v2.mlmodelc",
          "constants_bin"}},
        {Repo::qwen3AsrInt8,
         std::nullopt,
         {"qwen3_asr_audio_encoder_v2.mlmodelc", "qwen3_asr_decoder_stateful.mlmodelc", "qwen3_asr_embeddings.bin"}},
        {Repo::multilingualG2p, std::nullopt, {"MultilingualG2PEncoder.mlmodelc", "MultilingualG2PDecoder.mlmodelc"}},
        {Repo::vad, std::nullopt, {"silero-vad-unified-256ms-v6.0.0.mlmodelc"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ModelNames::getRequiredModelNames(c.repo, c.variant), c.expected) << rawValue(c.repo);

    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::kokoro).size(), 7u);
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::sortformer), ModelNames::Sortformer::requiredModels());
    const auto lseend = ModelNames::getRequiredModelNames(Repo::lseend);
    ASSERT_EQ(lseend.size(), 8u);
    EXPECT_TRUE(lseend.contains("DIHARD II/ls_eend_dih2_step.json"));
    EXPECT_TRUE(lseend.contains("CALLHOME/ls_eend_callhome_step.mlmodelc"));
}

TEST(ModelNames, VariantFileNames) {
    using namespace ModelNames;
    EXPECT_EQ(Sortformer::fileName(Sortformer::Variant::balancedV2_1), "SortformerNvidiaLow_v2.1.mlmodelc");
    EXPECT_EQ(Sortformer::bundle(Sortformer::defaultVariant), Sortformer::defaultBundle);
    EXPECT_EQ(Sortformer::requiredModels().size(), 6u);
    EXPECT_EQ(LSEEND::stem(LSEEND::Variant::dihard3), "DIHARD III/ls_eend_dih3_step");
    EXPECT_EQ(LSEEND::defaultBundle(),
              (std::vector<std::string>{"DIHARD III/ls_eend_dih3_step.mlmodelc", "DIHARD III/ls_eend_dih3_step.json"}));
    EXPECT_EQ(LSEEND::variantFromRawValue("CALLHOME"), LSEEND::Variant::callhome);
    EXPECT_EQ(LSEEND::variantFromRawValue("callhome"), std::nullopt);
    EXPECT_EQ(TTS::bundle(TTS::defaultVariant), TTS::defaultBundle);
    EXPECT_EQ(TTS::maxDurationSeconds(TTS::Variant::fiveSecond), 5);
    EXPECT_EQ(ASR::vocabulary(Repo::parakeetV2), "parakeet_vocab.json");
}

TEST(SortformerConfig, PresetsAndCompatibility) {
    using ModelNames::Sortformer::Variant;
    for (const Variant variant : ModelNames::Sortformer::allVariants()) {
        const SortformerConfig& preset = ModelNames::Sortformer::defaultConfiguration(variant);
        EXPECT_EQ(preset.modelVariant, variant);
        EXPECT_EQ(ModelNames::Sortformer::bundle(preset), ModelNames::Sortformer::fileName(variant));
        EXPECT_TRUE(ModelNames::Sortformer::isCompatible(variant, preset));
    }
    EXPECT_EQ(SortformerConfig::highContextV2().chunkLen, 340);
    EXPECT_EQ(SortformerConfig::balancedV2_1().spkcacheUpdatePeriod, 144);

    SortformerConfig custom;
    custom.chunkLen = 6;
    custom.chunkLeftContext = 1;
    custom.chunkRightContext = 7;
    custom.subsamplingFactor = 8;
    custom.fifoLen = 40;
    custom.spkcacheLen = 188;
    std::set<Variant> compatible;
    for (const Variant variant : ModelNames::Sortformer::allVariants())
        if (ModelNames::Sortformer::isCompatible(variant, custom)) compatible.insert(variant);
    EXPECT_EQ(compatible, (std::set<Variant>{Variant::fastV2, Variant::fastV2_1}));
    EXPECT_EQ(ModelNames::Sortformer::bundle(custom), std::nullopt);

    custom.chunkLen = std::numeric_limits<std::int64_t>::max();
    EXPECT_FALSE(ModelNames::Sortformer::isCompatible(Variant::fastV2, custom));
}

TEST(ModelRegistry, BaseLocationComesFromTheEnvironmentThenTheDefault) {
    ScopedEnvironment registry("REGISTRY_URL", std::nullopt);
    ScopedEnvironment modelRegistry("MODEL_REGISTRY_URL", std::nullopt);
    EXPECT_EQ(ModelRegistry::baseURL(), "https://huggingface.co");
    EXPECT_EQ(ModelRegistry::resolveModel("Talvenor/kokoro-82m-coreml", "voices/af_heart.json"),
              "https://huggingface.co/Talvenor/kokoro-82m-coreml/resolve/main/voices/af_heart.json");
    {
        ScopedEnvironment second("MODEL_REGISTRY_URL", "http://127.0.0.1:1");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:1");
        ScopedEnvironment first("REGISTRY_URL", "http://127.0.0.1:2/");
        EXPECT_EQ(ModelRegistry::baseURL(), "http://127.0.0.1:2/");
        EXPECT_EQ(ModelRegistry::apiModels("Talvenor/x", "tree/main"),
                  "http://127.0.0.1:2//api/models/Talvenor/x/tree/main");
    }
    EXPECT_EQ(ModelRegistry::apiDatasets("Talvenor/d", "tree/main/a"),
              "https://huggingface.co/api/datasets/Talvenor/d/tree/main/a");
    EXPECT_EQ(ModelRegistry::resolveDataset("Talvenor/d", "a.bin"),
              "https://huggingface.co/datasets/Talvenor/d/resolve/main/a.bin");
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("Talvenor/d"),
              "https://huggingface.co/datasets/Talvenor/d/resolve/main");
}

TEST(ModelRegistry, TextThatFormsNoURLIsRefused) {
    ScopedEnvironment registry("REGISTRY_URL", "not a registry");
    try {
        static_cast<void>(ModelRegistry::resolveModel("Talvenor/x", "a.json"));
        FAIL() << "no error";
    } catch (const ModelRegistryError& error) {
        EXPECT_EQ(error.kind(), ModelRegistryError::Kind::invalidURL);
        EXPECT_STREQ(error.what(), "Invalid URL construction: not a registry/Talvenor/x/resolve/main/a.json");
    }
    EXPECT_EQ(ModelRegistry::resolveDatasetBase("Talvenor/x"), "not a registry/datasets/Talvenor/x/resolve/main");
}

TEST(ModelRegistry, OverrideWinsOverTheEnvironmentForGood) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The override lasts for the process, so it is tried in a child process.
    EXPECT_EXIT(
        {
            ::setenv("REGISTRY_URL", "http://127.0.0.1:2", 1);
            ModelRegistry::setBaseURL("http://127.0.0.1:3");
            std::exit(ModelRegistry::baseURL() == "http://127.0.0.1:3" ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(ModelRegistry, ProxySettingsFromTheLowerCaseVariables) {
    {
        ScopedEnvironment https("https_proxy", std::nullopt);
        ScopedEnvironment http("http_proxy", std::nullopt);
        ScopedEnvironment upper("HTTPS_PROXY", "http://upper.example:8080");
        EXPECT_EQ(ModelRegistry::configureProxySettings(), std::nullopt);
    }
    {
        ScopedEnvironment https("https_proxy", "http://user:secret@secure.example:3128");
        ScopedEnvironment http("http_proxy", "socks5://plain.example:8080");
        const auto settings = ModelRegistry::configureProxySettings();
        ASSERT_TRUE(settings.has_value());
        EXPECT_EQ(settings->https, (platform::ProxyEndpoint{"secure.example", 3128}));
        EXPECT_EQ(settings->http, (platform::ProxyEndpoint{"plain.example", 8080}));
    }
    {
        ScopedEnvironment https("https_proxy", "http://user:secret@secure.example");
        ScopedEnvironment http("http_proxy", "http://plain.example:8080");
        testsupport::CapturedOutput standardError(testsupport::CapturedOutput::Stream::standardError);
        const auto settings = ModelRegistry::configureProxySettings();
        const std::string log = standardError.release();
        ASSERT_TRUE(settings.has_value());
        EXPECT_FALSE(settings->https.has_value());
        EXPECT_TRUE(settings->http.has_value());
        EXPECT_NE(log.find("[WARN] [Sonavex.ModelRegistry] Invalid HTTPS proxy URL: http://secure.example"),
                  std::string::npos)
            << log;
        EXPECT_EQ(log.find("secret"), std::string::npos);
    }
    {
        // Without a scheme the credentials still stay out of the log.
        ScopedEnvironment https("https_proxy", "user:secret@secure.example:3128");
        ScopedEnvironment http("http_proxy", std::nullopt);
        testsupport::CapturedOutput standardError(testsupport::CapturedOutput::Stream::standardError);
        static_cast<void>(ModelRegistry::configureProxySettings());
        const std::string log = standardError.release();
        EXPECT_NE(log.find("secure.example"), std::string::npos) << log;
        EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    }
}
