// Loading the end-of-utterance model set through the model cache and the hub.
#include <gtest/gtest.h>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/Repo.h"
#include "Sonavex/streaming/StreamingEouAsrManager.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/Sonavex/streaming/StreamingTestSupport.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using hubtest::ScopedEnvironment;
using sonavex::Repo;
using sonavex::StreamingEouAsrManager;
using namespace streamingtest;

namespace {

struct HubFixture {
    HubFixture() { hub.addFolder(sonavex::remotePath(Repo::parakeetEou320), "320ms", eouModelFolder()); }

    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    hubtest::ScratchFolder scratch;
};

void observeLog(StreamingEouAsrManager& manager, LogLines& lines) {
    manager.setLogObserver([&lines](sonavex::AppLogger::Level, const std::string& line) { lines.add(line); });
}

}  // namespace

TEST(StreamingEouHub, DownloadsAnIncompleteSetIntoTheDoubledDefaultFolderAndLoadsIt) {
    HubFixture fixture;
    ScopedEnvironment data{"XDG_DATA_HOME", fixture.scratch.path().string()};
    const fs::path base = fixture.scratch.path() / "Sonavex" / "Models" / "parakeet-eou-streaming";
    EXPECT_EQ(StreamingEouAsrManager::defaultBaseFolder(), base);
    const fs::path modelFolder = base / "parakeet-eou-streaming" / "320ms";
    fs::create_directories(modelFolder);
    for (const char* model : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"})
        fs::copy(eouModelFolder() / model, modelFolder / model, fs::copy_options::recursive);

    StreamingEouAsrManager manager;
    LogLines lines;
    observeLog(manager, lines);
    sonavex::StreamingAsrEngine& engine = manager;
    engine.loadModels();
    EXPECT_FALSE(fixture.hub.requests().empty());
    EXPECT_TRUE(fs::exists(modelFolder / "vocab.json"));
    EXPECT_EQ(lines.containing("Downloading Parakeet EOU models to " + base.string() + "...").size(), 1u);
    EXPECT_EQ(lines.containing("Models loaded successfully.").size(), 1u);

    const std::vector<Segment> segments{Segment::spoken(3), Segment::silence()};
    manager.process(buffer16k(scriptedAudio(segments)));
    EXPECT_EQ(engine.getPartialTranscript(), word(3));
}

TEST(StreamingEouHub, ACompleteFolderIsUsedAsItIsEvenWhenDamaged) {
    HubFixture fixture;
    const fs::path modelFolder = fixture.scratch.path() / "parakeet-eou-streaming" / "320ms";
    fs::create_directories(modelFolder.parent_path());
    fs::copy(eouModelFolder(), modelFolder, fs::copy_options::recursive);

    StreamingEouAsrManager intact;
    intact.loadModelsFromHuggingFace(fixture.scratch.path());
    EXPECT_TRUE(fixture.hub.requests().empty());

    fs::remove(modelFolder / "decoder.mlmodelc" / "model.pt");
    StreamingEouAsrManager damaged;
    LogLines lines;
    observeLog(damaged, lines);
    EXPECT_THROW(damaged.loadModelsFromHuggingFace(fixture.scratch.path()), platform::MLError);
    EXPECT_TRUE(fixture.hub.requests().empty());
    EXPECT_EQ(lines.containing("Using cached Parakeet EOU models at " + modelFolder.string()).size(), 1u);
}

TEST(StreamingEouHub, AHubFailurePassesItsDownloadErrorThrough) {
    HubFixture fixture;
    const std::string repository = sonavex::remotePath(Repo::parakeetEou320);
    fixture.hub.addFault(testsupport::LocalHub::listingPath(repository, "320ms"),
                         testsupport::HubFault::withStatus(429));
    fixture.hub.addFault(testsupport::LocalHub::listingPath(repository), testsupport::HubFault::withStatus(429));
    StreamingEouAsrManager manager;
    EXPECT_THROW(manager.loadModelsFromHuggingFace(fixture.scratch.path()),
                 sonavex::DownloadUtils::HuggingFaceDownloadError);
    // Nothing was loaded: a chunk still needs the models.
    EXPECT_THROW(manager.process(buffer16k(std::vector<float>(10080, 0.0f))), sonavex::ASRError);
}
