// Loading the chunked diarizer's models: the compute units the environment
// chooses, where the model cache puts them for each target, the purge and
// retry of a damaged cache, and the local form.
#include <gtest/gtest.h>

#include "Sonavex/diarization/chunked/DiarizerModels.h"
#include "Sonavex/shared/Repo.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/diarization/chunked/DiarizerTestSupport.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using hubtest::ScopedEnvironment;
using namespace sonavex;
using namespace diarizertest;

namespace {

struct HubFixture {
    explicit HubFixture(const fs::path& served = fixtureFolder()) {
        hub.addFolder(remotePath(Repo::diarizer), "", served);
    }

    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    hubtest::ScratchFolder scratch;
};

// The fixture pair, its segmentation program replaced by something else.
void writeDamagedModels(const fs::path& repositoryFolder) {
    fs::create_directories(repositoryFolder);
    for (const std::string& model : {segmentationFile, embeddingFile})
        fs::copy(fixtureFolder() / model, repositoryFolder / model, fs::copy_options::recursive);
    hubtest::writeFile(repositoryFolder / segmentationFile / "model.pt", "not a program");
}

void expectModelsIn(const fs::path& folder) {
    EXPECT_TRUE(fs::exists(folder / segmentationFile / "model.pt")) << folder;
    EXPECT_TRUE(fs::exists(folder / embeddingFile / "model.pt")) << folder;
}

}  // namespace

TEST(DiarizerModels, TheEnvironmentChoosesTheDefaultComputeUnits) {
    for (const auto& [ci, units] : std::vector<std::pair<std::optional<std::string>, platform::MLComputeUnits>>{
             {"true", platform::MLComputeUnits::cpuAndNeuralEngine},
             {"", platform::MLComputeUnits::cpuAndNeuralEngine},
             {std::nullopt, platform::MLComputeUnits::all}}) {
        ScopedEnvironment environment{"CI", ci};
        const platform::MLModelConfiguration configuration = DiarizerModels::defaultConfiguration();
        EXPECT_EQ(configuration.computeUnits, units) << ci.value_or("(unset)");
        EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
        const DiarizerModels models = fixtureModels();
        EXPECT_EQ(models.segmentationModel().configuration().computeUnits, units);
    }
}

TEST(DiarizerModels, EachTargetLoadsIntoItsOwnRepositoryFolder) {
    HubFixture fixture;
    const fs::path root = fixture.scratch.path();
    ScopedEnvironment data{"XDG_DATA_HOME", root.string()};
    EXPECT_EQ(DiarizerModels::defaultModelsDirectory(), root / "Sonavex" / "Models" / "speaker-diarization");

    const DiarizerModels fromDefault = DiarizerModels::load();
    expectModelsIn(root / "Sonavex" / "Models" / "speaker-diarization");
    EXPECT_GT(fromDefault.compilationDuration(), 0.0);
    EXPECT_TRUE(fromDefault.segmentationModel().modelDescription().outputDescriptionsByName.contains("segments"));

    (void)DiarizerModels::download(root / "T");
    expectModelsIn(root / "T" / "speaker-diarization");
    (void)DiarizerModels::downloadIfNeeded(root / "named" / "speaker-diarization");
    expectModelsIn(root / "named" / "speaker-diarization");
    EXPECT_FALSE(fs::exists(root / "named" / "speaker-diarization" / "speaker-diarization"));
    EXPECT_FALSE(fs::exists(root / "speaker-diarization"));
}

TEST(DiarizerModels, ADamagedCacheIsPurgedAndDownloadedAgainKeepingEverythingElse) {
    HubFixture fixture;
    const fs::path target = fixture.scratch.path() / "T";
    writeDamagedModels(target / "speaker-diarization");
    hubtest::writeFile(target / "notes.txt", "a caller's file");
    hubtest::writeFile(fixture.scratch.path() / "speaker-diarization" / "kept.bin", "beside the target");
    LogCapture log("DownloadUtils");

    const DiarizerModels models = DiarizerModels::load(target);

    EXPECT_EQ(log.countStartingWith("First load failed: "), 1u);
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Deleting cache and re-downloading\u2026"));
    EXPECT_EQ(hubtest::readFile(target / "notes.txt"), "a caller's file");
    EXPECT_EQ(hubtest::readFile(fixture.scratch.path() / "speaker-diarization" / "kept.bin"), "beside the target");
    expectModelsIn(target / "speaker-diarization");
    EXPECT_TRUE(models.segmentationModel().modelDescription().outputDescriptionsByName.contains("segments"));
}

TEST(DiarizerModels, ASecondFailureReachesTheCallerUnchanged) {
    hubtest::ScratchFolder damaged;
    writeDamagedModels(damaged.path());
    HubFixture fixture(damaged.path());
    LogCapture log("DownloadUtils");
    EXPECT_THROW((void)DiarizerModels::load(fixture.scratch.path() / "T"), platform::MLError);
    EXPECT_EQ(log.countStartingWith("First load failed: "), 1u);
}

TEST(DiarizerModels, TheLocalFormLoadsTwoFoldersWithTheWholeConfiguration) {
    LogCapture log("DiarizerModels");
    const platform::MLModelConfiguration configuration{platform::MLComputeUnits::cpuOnly, false};
    const DiarizerModels models =
        DiarizerModels::load(fixtureFolder() / segmentationFile, fixtureFolder() / embeddingFile, configuration);
    EXPECT_EQ(models.embeddingModel().configuration(), configuration);
    EXPECT_TRUE(models.embeddingModel().modelDescription().inputDescriptionsByName.contains("waveform"));
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Loading predownloaded models"));
    EXPECT_THROW((void)DiarizerModels::load(fixtureFolder() / "absent.mlmodelc", fixtureFolder() / embeddingFile),
                 platform::MLError);
}
