// Loading, checking and validating the recogniser's model sets from a folder
// and from a local hub, and reading the vocabulary in both of its forms.
#include <gtest/gtest.h>

#include "Sonavex/asr/AsrModels.h"
#include "Sonavex/shared/Repo.h"
#include "platform/foundation/Paths.h"
#include "tests/Sonavex/asr/AsrTestSupport.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
using asrtest::copyFixtureSet;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
namespace fs = std::filesystem;

namespace {

// Nothing here may reach a real hub: unknown registry requests fail at once.
class AsrModelsTest : public ::testing::Test {
protected:
    ScratchFolder models;
    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
};

std::string failureText(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace

TEST_F(AsrModelsTest, LoadsEveryVersionFromAGivenFolder) {
    for (AsrModelVersion version : {AsrModelVersion::v3, AsrModelVersion::v2, AsrModelVersion::tdtCtc110m}) {
        const fs::path folder = copyFixtureSet(version, models.path());
        const AsrModels set = AsrModels::load(folder, std::nullopt, version);
        EXPECT_EQ(set.version, version);
        EXPECT_EQ(set.configuration, AsrModels::defaultConfiguration());
        EXPECT_EQ(set.vocabulary.size(), static_cast<std::size_t>(blankId(version)));
        EXPECT_EQ(set.vocabulary.at(7), "\u2581w7");
        EXPECT_EQ(set.encoder.has_value(), version != AsrModelVersion::tdtCtc110m) << toString(version);
        EXPECT_EQ(set.usesSplitFrontend(), version != AsrModelVersion::tdtCtc110m);
        // Only the fused set has a CTC head, found beside its models.
        EXPECT_EQ(set.ctcHead.has_value(), version == AsrModelVersion::tdtCtc110m) << toString(version);
        EXPECT_EQ(set.preprocessor.configuration().computeUnits, version == AsrModelVersion::tdtCtc110m
                                                                     ? platform::MLComputeUnits::cpuAndNeuralEngine
                                                                     : platform::MLComputeUnits::cpuOnly);
        EXPECT_TRUE(hub.requests().empty());
    }
}

TEST_F(AsrModelsTest, DownloadsFromTheHubThenLoads) {
    hub.addFolder(remotePath(Repo::parakeet), "", wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3"));
    const fs::path target = models.path() / "parakeet-tdt-0.6b-v3";
    EXPECT_FALSE(AsrModels::modelsExist(target, AsrModelVersion::v3));

    EXPECT_EQ(AsrModels::download(target, false, AsrModelVersion::v3), target);
    EXPECT_TRUE(AsrModels::modelsExist(target, AsrModelVersion::v3));
    const AsrModels set = AsrModels::load(target, std::nullopt, AsrModelVersion::v3);
    EXPECT_TRUE(set.encoder.has_value());

    // A complete folder is returned without asking the hub again.
    hub.clearRequests();
    EXPECT_EQ(AsrModels::download(target, false, AsrModelVersion::v3), target);
    EXPECT_TRUE(hub.requests().empty());
    // Forcing removes the folder and fetches everything again.
    EXPECT_EQ(AsrModels::download(target, true, AsrModelVersion::v3), target);
    EXPECT_FALSE(hub.requests().empty());
    EXPECT_TRUE(AsrModels::modelsExist(target, AsrModelVersion::v3));
}

TEST_F(AsrModelsTest, DamagedModelIsFetchedAgainFromTheHub) {
    const fs::path folder = copyFixtureSet(AsrModelVersion::v3, models.path());
    hubtest::writeFile(folder / "Decoder.mlmodelc" / "model.pt", "not a program");
    // Nothing published: the load fails after its one retry.
    EXPECT_NE(failureText([&] { (void)AsrModels::load(folder, std::nullopt, AsrModelVersion::v3); }), "no error");

    copyFixtureSet(AsrModelVersion::v3, models.path());
    hubtest::writeFile(folder / "Decoder.mlmodelc" / "model.pt", "not a program");
    hub.addFolder(remotePath(Repo::parakeet), "", wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3"));
    const AsrModels set = AsrModels::load(folder, std::nullopt, AsrModelVersion::v3);
    EXPECT_EQ(set.vocabulary.size(), 8192u);
    EXPECT_FALSE(hub.requests().empty());
}

TEST_F(AsrModelsTest, DamagedFolderIsNotValid) {
    ScopedEnvironment data{"XDG_DATA_HOME", models.path().string()};
    const fs::path folder = AsrModels::defaultCacheDirectory(AsrModelVersion::v3);
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));  // nothing there
    copyFixtureSet(AsrModelVersion::v3, folder.parent_path());
    ASSERT_EQ(folder.filename(), "parakeet-tdt-0.6b-v3");
    EXPECT_TRUE(AsrModels::isModelValid(AsrModelVersion::v3));

    hubtest::writeFile(folder / "Decoder.mlmodelc" / "model.pt", "not a program");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
    fs::remove_all(folder / "Decoder.mlmodelc");
    EXPECT_FALSE(AsrModels::isModelValid(AsrModelVersion::v3));
}

TEST_F(AsrModelsTest, ModelsExistGuessesTheVersionFromThePath) {
    copyFixtureSet(AsrModelVersion::tdtCtc110m, models.path());
    // The fused set has no encoder: complete only when checked as the fused version.
    EXPECT_TRUE(AsrModels::modelsExist(models.path() / "PARAKEET-TDT-CTC-110M"));
    EXPECT_FALSE(AsrModels::modelsExist(models.path() / "somewhere-else"));  // checked as v3
    copyFixtureSet(AsrModelVersion::v3, models.path());
    EXPECT_TRUE(AsrModels::modelsExist(models.path() / "somewhere-else"));
    fs::remove(models.path() / "parakeet-tdt-0.6b-v3" / "parakeet_vocab.json");
    EXPECT_FALSE(AsrModels::modelsExist(models.path() / "somewhere-else"));
}

TEST_F(AsrModelsTest, VocabularyInBothFormsAndItsFailures) {
    const fs::path folder = models.path() / "parakeet-tdt-0.6b-v3";
    const fs::path file = folder / "parakeet_vocab.json";
    struct Case {
        std::string json;
        AsrModels::Vocabulary expected;
    };
    for (const Case& c :
         {Case{R"(["a", "b"])", {{0, "a"}, {1, "b"}}}, Case{"[]", {}}, Case{"{}", {}},
          Case{R"({"0": "a", "x": "b", "+2": "c", "-1": "d", "1 ": "e"})", {{0, "a"}, {2, "c"}, {-1, "d"}}}}) {
        hubtest::writeFile(file, c.json);
        EXPECT_EQ(AsrModels::loadVocabulary(folder, AsrModelVersion::v3), c.expected) << c.json;
    }
    for (const std::string json : {R"({"0": 5})", R"(["a", 1])", R"("text")"}) {
        hubtest::writeFile(file, json);
        EXPECT_EQ(failureText([&] { (void)AsrModels::loadVocabulary(folder, AsrModelVersion::v3); }),
                  "Failed to load ASR models: Vocabulary file has unexpected format")
            << json;
    }
    hubtest::writeFile(file, "[\"a\",");
    EXPECT_EQ(failureText([&] { (void)AsrModels::loadVocabulary(folder, AsrModelVersion::v3); }),
              "Failed to load ASR models: Vocabulary parsing failed");
    fs::remove(file);
    EXPECT_EQ(failureText([&] { (void)AsrModels::loadVocabulary(folder, AsrModelVersion::v3); }),
              "ASR model 'parakeet_vocab.json' not found at: " + file.string());
}

TEST_F(AsrModelsTest, LoadWithoutVocabularyFailsAfterTheModels) {
    const fs::path folder = copyFixtureSet(AsrModelVersion::v2, models.path());
    fs::remove(folder / "parakeet_vocab.json");
    EXPECT_EQ(failureText([&] { (void)AsrModels::load(folder, std::nullopt, AsrModelVersion::v2); }),
              "ASR model 'parakeet_vocab.json' not found at: " + (folder / "parakeet_vocab.json").string());
}

TEST(AsrModelsConfiguration, ComputeUnitsFollowTheCIVariable) {
    {
        ScopedEnvironment ci{"CI", ""};
        const auto configuration = AsrModels::optimizedConfiguration(false);
        EXPECT_EQ(configuration.computeUnits, platform::MLComputeUnits::cpuOnly);
        EXPECT_FALSE(configuration.allowLowPrecisionAccumulationOnGPU);
    }
    ScopedEnvironment ci{"CI", std::nullopt};
    const auto configuration = AsrModels::optimizedConfiguration(true);
    EXPECT_EQ(configuration.computeUnits, platform::MLComputeUnits::cpuAndNeuralEngine);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
}
