// A private home folder and a local hub serving the generated PocketTts
// repository, for the tests of the model store, its downloads and cloning.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/LocalHub.h"

namespace pocketttstest {

namespace fs = std::filesystem;

inline const std::string pocketRepository = "Talvenor/pocket-tts-coreml";

inline fs::path fixtureRepository() {
    return wrenly_test::fixtureModelFolder("pockettts");
}

// The compiled encoder of one variant of the fixture ("float16", "frames40", ...).
inline fs::path encoderVariant(const std::string& name) {
    return wrenly_test::fixtureModelFolder("pockettts-encoders") / name / "mimi_encoder.mlmodelc";
}

// HOME pointed at a scratch folder, and the registry at a local hub.
class PocketTtsHubTest : public testing::Test {
protected:
    hubtest::ScratchFolder scratch;
    testsupport::LocalHub hub;
    hubtest::ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    hubtest::ScopedEnvironment home{"HOME", (scratch.path() / "home").string()};

    void SetUp() override { fs::create_directories(homeFolder()); }
    fs::path homeFolder() const { return scratch.path() / "home"; }
    fs::path repositoryFolder() const { return homeFolder() / ".cache" / "sonavex" / "Models" / "pocket-tts"; }

    // The whole generated repository on the hub.
    void publishRepository() { hub.addFolder(pocketRepository, "", fixtureRepository()); }
    // The generated repository copied into the default cache, as a finished
    // download leaves it.
    void installRepository() {
        fs::create_directories(repositoryFolder());
        fs::copy(fixtureRepository(), repositoryFolder(), fs::copy_options::recursive);
    }
};

}  // namespace pocketttstest
