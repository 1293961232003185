// Loading the voice-activity model through the model cache and a local hub:
// the first download, the one purge and retry of a damaged cache, and the
// failures that reach the caller.
#include <gtest/gtest.h>

#include "Sonavex/shared/Repo.h"
#include "Sonavex/vad/VadManager.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/vad/VadTestSupport.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using hubtest::ScopedEnvironment;
using namespace sonavex;
using namespace vadtest;

namespace {

struct HubFixture {
    explicit HubFixture(const fs::path& served = fixtureFolder()) { hub.addFolder(remotePath(Repo::vad), "", served); }

    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    hubtest::ScratchFolder scratch;
};

// A copy of the fixture model whose program is not a program.
void writeDamagedModel(const fs::path& repositoryFolder) {
    fs::create_directories(repositoryFolder);
    fs::copy(fixtureFolder() / modelFile, repositoryFolder / modelFile, fs::copy_options::recursive);
    hubtest::writeFile(repositoryFolder / modelFile / "model.pt", "not a program");
}

}  // namespace

TEST(VadLoading, AFirstLoadDownloadsIntoTheBaseFolderAndRunsTheModel) {
    HubFixture fixture;
    LogCapture log("VadManager");
    VadManager manager(VadConfig::defaultConfig(), fixture.scratch.path());

    EXPECT_TRUE(manager.isAvailable());
    EXPECT_FALSE(fixture.hub.requests().empty());
    EXPECT_TRUE(fs::exists(fixture.scratch.path() / "Models" / "silero-vad" / modelFile / "model.pt"));
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "VAD model loaded successfully"));
    EXPECT_EQ(log.countStartingWith("VAD system initialized in "), 1u);
    EXPECT_EQ(log.countStartingWith("First load failed: "), 0u);
    EXPECT_FLOAT_EQ(manager.processChunk(chunkWithPeak(0.5f)).probability, 0.5f);
}

TEST(VadLoading, WithoutABaseFolderUsesTheDataFolder) {
    HubFixture fixture;
    ScopedEnvironment data{"XDG_DATA_HOME", fixture.scratch.path().string()};
    VadManager manager;
    EXPECT_TRUE(fs::exists(fixture.scratch.path() / "Sonavex" / "Models" / "silero-vad" / modelFile));
}

TEST(VadLoading, ADamagedCacheIsDeletedAndDownloadedOnceMoreKeepingEverythingElse) {
    HubFixture fixture;
    const fs::path base = fixture.scratch.path();
    writeDamagedModel(base / "Models" / "silero-vad");
    hubtest::writeFile(base / "Models" / "silero-vad" / "stale.txt", "left from an old download");
    hubtest::writeFile(base / "notes.txt", "a caller's file");
    hubtest::writeFile(base / "Models" / "speaker-diarization" / "kept.bin", "another repository");
    LogCapture log("VadManager");

    VadManager manager(VadConfig::defaultConfig(), base);

    EXPECT_TRUE(manager.isAvailable());
    EXPECT_EQ(log.countStartingWith("First load failed: "), 1u);
    const std::vector<std::string> messages = log.messages();
    const auto failed = std::find_if(messages.begin(), messages.end(),
                                     [](const std::string& text) { return text.starts_with("First load failed: "); });
    ASSERT_NE(failed, messages.end());
    ASSERT_NE(failed + 1, messages.end());
    EXPECT_EQ(*(failed + 1), "Deleting cache and re-downloading\u2026");
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Deleting cache and re-downloading\u2026"));
    EXPECT_TRUE(log.contains(AppLogger::Level::warning, *failed));
    EXPECT_FALSE(fs::exists(base / "Models" / "silero-vad" / "stale.txt"));
    EXPECT_EQ(hubtest::readFile(base / "notes.txt"), "a caller's file");
    EXPECT_TRUE(fs::exists(base / "Models" / "speaker-diarization" / "kept.bin"));
    EXPECT_FLOAT_EQ(manager.processChunk(chunkWithPeak(0.25f)).probability, 0.25f);
}

TEST(VadLoading, ASecondFailureReachesTheCallerUnchanged) {
    hubtest::ScratchFolder damaged;
    writeDamagedModel(damaged.path());
    HubFixture fixture(damaged.path());
    LogCapture log("VadManager");

    EXPECT_THROW(VadManager(VadConfig::defaultConfig(), fixture.scratch.path()), platform::MLError);
    EXPECT_EQ(log.countStartingWith("First load failed: "), 1u);
    EXPECT_EQ(log.countStartingWith("VAD system initialized"), 0u);
}
