// The CTC model set against a local hub serving the generated folders:
// cache checks, downloads, the one retry, direct loads and the vocabulary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "Sonavex/shared/Repo.h"
#include "Sonavex/vocabulary/CtcModels.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/vocabulary/VocabularyTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
using vocabularytest::echoedMessages;
using vocabularytest::failureText;
namespace fs = std::filesystem;

namespace {

const char* kFolder110m = "parakeet-ctc-110m-coreml";

// Nothing here may reach a real hub.
class CtcModelsTest : public ::testing::Test {
protected:
    ScratchFolder models;
    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};

    void publish(CtcModelVariant variant) {
        hub.addFolder(remotePath(repo(variant)), "", wrenly_test::fixtureModelFolder(folderName(repo(variant))));
    }
    fs::path cachedCopy() {
        const fs::path target = models.path() / kFolder110m;
        fs::copy(wrenly_test::fixtureModelFolder(kFolder110m), target, fs::copy_options::recursive);
        return target;
    }
};

}  // namespace

TEST(CtcModelVariant, ReadsExactlyTheTwoRawValues) {
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc110m"), CtcModelVariant::ctc110m);
    EXPECT_EQ(ctcModelVariantFromRawValue("ctc06b"), CtcModelVariant::ctc06b);
    EXPECT_FALSE(ctcModelVariantFromRawValue("CTC110M"));
    EXPECT_FALSE(ctcModelVariantFromRawValue(""));
    EXPECT_EQ(rawValue(CtcModelVariant::ctc06b), "ctc06b");
    EXPECT_EQ(remotePath(repo(CtcModelVariant::ctc06b)), "Talvenor/parakeet-ctc-0.6b-coreml");
    EXPECT_EQ(remotePath(repo(CtcModelVariant::ctc110m)), "Talvenor/parakeet-ctc-110m-coreml");
    EXPECT_EQ(displayName(CtcModelVariant::ctc110m), "Parakeet CTC 110M (hybrid)");
    EXPECT_EQ(displayName(CtcModelVariant::ctc06b), "Parakeet CTC 0.6B (pure)");
}

TEST_F(CtcModelsTest, CompleteCacheLoadsWithoutAskingTheHub) {
    const fs::path target = cachedCopy();
    EXPECT_TRUE(CtcModels::modelsExist(target));
    EXPECT_EQ(CtcModels::download(target, CtcModelVariant::ctc110m), target);
    const CtcModels set = CtcModels::load(target, CtcModelVariant::ctc110m);
    EXPECT_EQ(set.vocabulary.size(), 40u);
    EXPECT_EQ(set.vocabulary.at(32), "\u2581the");
    EXPECT_EQ(set.configuration, CtcModels::defaultConfiguration());
    EXPECT_EQ(set.configuration.computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(set.configuration.allowLowPrecisionAccumulationOnGPU);
    EXPECT_EQ(set.encoder.modelDescription().outputDescriptionsByName.count("ctc_head_raw_output"), 1u);
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(CtcModelsTest, MissingVocabularyFailsTheLoadNamingTheFile) {
    const fs::path target = cachedCopy();
    fs::remove(target / "vocab.json");
    EXPECT_FALSE(CtcModels::modelsExist(target));
    // The models are complete, so going through the download again fetches none of them.
    publish(CtcModelVariant::ctc110m);
    EXPECT_EQ(CtcModels::download(target, CtcModelVariant::ctc110m), target);
    for (const auto& request : hub.requests())
        EXPECT_EQ(request.path.find(".mlmodelc/"), std::string::npos) << request.path;
    EXPECT_EQ(failureText([&] { (void)CtcModels::load(target, CtcModelVariant::ctc110m); }),
              "ASR model 'vocab.json' not found at: " + (target / "vocab.json").string());
}

TEST_F(CtcModelsTest, ForcedDownloadIntoNoFolderFetchesBothVariants) {
    for (CtcModelVariant variant : allCtcModelVariants()) {
        publish(variant);
        const fs::path target = models.path() / folderName(repo(variant));
        EXPECT_EQ(CtcModels::download(target, variant, true), target);
        EXPECT_TRUE(CtcModels::modelsExist(target));
        EXPECT_TRUE(fs::exists(target / "tokenizer.json"));
        const CtcModels set = CtcModels::downloadAndLoad(target, variant);
        EXPECT_EQ(set.variant, variant);
        EXPECT_EQ(set.vocabulary.size(), variant == CtcModelVariant::ctc110m ? 40u : 42u);
    }
    EXPECT_FALSE(hub.requests().empty());
}

TEST_F(CtcModelsTest, FailedFirstLoadIsRetriedOnceAfterDeletingTheCache) {
    const fs::path target = cachedCopy();
    hubtest::writeFile(target / "AudioEncoder.mlmodelc" / "model.pt", "not a program");
    publish(CtcModelVariant::ctc110m);
    const auto messages = echoedMessages([&] {
        const CtcModels set = CtcModels::load(target, CtcModelVariant::ctc110m);
        EXPECT_EQ(set.vocabulary.size(), 40u);
    });
    ASSERT_FALSE(messages.empty());
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("First load failed: "); }));
    EXPECT_FALSE(hub.requests().empty());
}

TEST_F(CtcModelsTest, DirectLoadNeedsTheFrontEndFirstAndCompilesPackages) {
    const fs::path target = cachedCopy();
    // A package-layout encoder (no format marker) is compiled, then loaded.
    fs::remove(target / "AudioEncoder.mlmodelc" / "coremldata.bin");
    const CtcModels set = CtcModels::loadDirect(target, CtcModelVariant::ctc110m);
    EXPECT_EQ(set.vocabulary.size(), 40u);
    EXPECT_EQ(set.encoder.modelDescription().outputDescriptionsByName.count("ctc_head_raw_output"), 1u);

    fs::remove_all(target / "MelSpectrogram.mlmodelc");
    fs::remove_all(target / "AudioEncoder.mlmodelc");
    EXPECT_EQ(failureText([&] { (void)CtcModels::loadDirect(target, CtcModelVariant::ctc110m); }),
              "ASR model 'MelSpectrogram' not found at: " + (target / "MelSpectrogram.mlmodelc").string());
    EXPECT_TRUE(hub.requests().empty());
}

TEST_F(CtcModelsTest, VocabularyKeepsIntegerKeysAndEmptiesOnNonTextValues) {
    const struct {
        const char* document;
        std::map<int, std::string> expected;
    } cases[] = {
        {R"({"0": "a", "+1": "b", "x": "c", "1.5": "d", "-2": "e", "99999999999": "f"})",
         {{0, "a"}, {1, "b"}, {-2, "e"}}},
        {R"({"0": "a", "1": 2})", {}},
        {R"(["a", "b"])", {}},
    };
    for (const auto& c : cases) {
        hubtest::writeFile(models.path() / "vocab.json", c.document);
        EXPECT_EQ(CtcModels::loadVocabulary(models.path()), c.expected) << c.document;
    }
}

TEST_F(CtcModelsTest, TargetNotNamedAfterTheCacheFolderIsRefusedBeforeAnythingIsRemoved) {
    publish(CtcModelVariant::ctc110m);
    const fs::path documents = models.path() / "Documents";
    hubtest::writeFile(documents / "letter.txt", "keep me");
    const std::string failure =
        failureText([&] { (void)CtcModels::download(documents, CtcModelVariant::ctc110m, true); });
    EXPECT_NE(failure.find(documents.string()), std::string::npos) << failure;
    EXPECT_NE(failure.find(kFolder110m), std::string::npos) << failure;
    EXPECT_EQ(hubtest::readFile(documents / "letter.txt"), "keep me");
    EXPECT_TRUE(hub.requests().empty());
}

TEST(CtcModels, DefaultCacheFolderIsUnderTheApplicationDataModelsFolder) {
    ScratchFolder data;
    ScopedEnvironment home{"XDG_DATA_HOME", data.path().string()};
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc06b),
              data.path() / "Sonavex" / "Models" / "parakeet-ctc-0.6b-coreml");
    EXPECT_EQ(CtcModels::defaultCacheDirectory(CtcModelVariant::ctc110m).filename(), kFolder110m);
}

TEST(CtcFixtureModels, ScriptedAudioGivesExactLogProbabilitiesPerFrame) {
    const CtcModels set = CtcModels::loadDirect(wrenly_test::fixtureModelFolder(kFolder110m), CtcModelVariant::ctc110m);
    const int blank = static_cast<int>(set.vocabulary.size());
    std::vector<float> audio = wrenly_test::scriptedAudio({{32, 0, 1.0f}, {37, 3, 0.7f}, {}, {5000, 0, 0.9f}});
    const auto validSamples = static_cast<std::int32_t>(audio.size());
    audio.resize(240000, 0.0f);

    platform::MLMultiArray samples({240000}, platform::MLMultiArrayDataType::float32);
    std::copy(audio.begin(), audio.end(), samples.data<float>());
    platform::MLMultiArray length({1}, platform::MLMultiArrayDataType::int32);
    *length.data<std::int32_t>() = validSamples;
    const auto mel = set.melSpectrogram.prediction(
        platform::MLDictionaryFeatureProvider{{"audio", samples}, {"audio_length", length}});
    platform::MLMultiArray one({1, 1, 1, 1}, platform::MLMultiArrayDataType::float16);
    *one.data<std::uint16_t>() = 0x3C00;  // 1.0
    const auto encoded = set.encoder.prediction(platform::MLDictionaryFeatureProvider{
        {"melspectrogram_features", *mel.multiArrayValue("melspectrogram_features")},
        {"mel_length", *mel.multiArrayValue("mel_length")},
        {"input_1", one}});
    const platform::MLMultiArray& logits = *encoded.multiArrayValue("ctc_head_raw_output");
    ASSERT_EQ(logits.shape(), (std::vector<std::int64_t>{1, 188, blank + 1}));

    auto logProbability = [&](int frame, int token) {
        const float* row = logits.data<float>() + static_cast<std::ptrdiff_t>(frame) * (blank + 1);
        double sum = 0;
        for (int t = 0; t <= blank; ++t) sum += std::exp(static_cast<double>(row[t]));
        return static_cast<double>(row[token]) - std::log(sum);
    };
    const double others = static_cast<double>(blank);  // every token but the strongest
    EXPECT_NEAR(logProbability(0, 32), 0.0, 1e-6);
    EXPECT_NEAR(logProbability(1, 37), std::log(0.7), 1e-4);
    EXPECT_NEAR(logProbability(1, 0), std::log(0.3 / others), 1e-4);
    EXPECT_NEAR(logProbability(1, blank), std::log(0.3 / others), 1e-4);
    // Silence, and a token beyond the vocabulary, make the blank strongest.
    EXPECT_NEAR(logProbability(2, blank), 0.0, 1e-6);
    EXPECT_NEAR(logProbability(3, blank), std::log(0.9), 1e-4);
    EXPECT_NEAR(logProbability(187, blank), 0.0, 1e-6);
    EXPECT_EQ(*mel.multiArrayValue("mel_length")->data<std::int32_t>(), (validSamples + 159) / 160);
}
