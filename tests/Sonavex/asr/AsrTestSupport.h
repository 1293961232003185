// Helpers of the recogniser's tests: private copies of the generated
// transducer fixture sets and scripted audio for them.
#pragma once

#include <filesystem>
#include <string>

#include "Sonavex/asr/AsrModels.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/fixtures/models/TransducerScript.h"

namespace asrtest {

namespace fs = std::filesystem;

inline const char* folderOf(sonavex::AsrModelVersion version) {
    switch (version) {
        case sonavex::AsrModelVersion::v2: return "parakeet-tdt-0.6b-v2";
        case sonavex::AsrModelVersion::v3: return "parakeet-tdt-0.6b-v3";
        case sonavex::AsrModelVersion::tdtCtc110m: return "parakeet-tdt-ctc-110m";
    }
    return "";
}

// Copies the generated set of `version` into modelsFolder and returns its folder.
inline fs::path copyFixtureSet(sonavex::AsrModelVersion version, const fs::path& modelsFolder) {
    const fs::path target = modelsFolder / folderOf(version);
    fs::create_directories(target);
    fs::copy(wrenly_test::fixtureModelFolder(folderOf(version)), target,
             fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return target;
}

// The fixture set of `version`, loaded from a copy that lives as long as the
// test program (a failed load may delete what it loads from).
inline sonavex::AsrModels loadFixtureSet(sonavex::AsrModelVersion version) {
    static hubtest::ScratchFolder models;
    const fs::path folder = models.path() / folderOf(version);
    if (!fs::exists(folder)) copyFixtureSet(version, models.path());
    return sonavex::AsrModels::load(folder, std::nullopt, version);
}

}  // namespace asrtest
