// Asset folders for the grapheme-to-phoneme tests: the generated copy-task
// models of one variant linked into a scratch folder, beside a vocabulary the
// test writes, and the "CI" variable set or unset for the length of a test.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/ScratchFolder.h"

namespace g2ptest {

namespace fs = std::filesystem;

// A fresh folder named after the running test, holding the chosen models of
// the fixture variant ("copy", "end-first", "endless", "zero-width"). The
// folders of one test program share a scratch folder of its own, removed
// when the program ends.
inline fs::path assetFolder(const std::string& variant, std::initializer_list<const char*> models) {
    static const testsupport::ScratchFolder scratch("g2p-assets");
    const auto* test = testing::UnitTest::GetInstance()->current_test_info();
    const fs::path folder = scratch.path() / test->test_suite_name() / test->name() / variant;
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path models_ = wrenly_test::fixtureModelFolder("g2p") / variant;
    for (const char* model : models) fs::create_directory_symlink(models_ / model, folder / model);
    return folder;
}

inline void writeVocabulary(const fs::path& folder, const nlohmann::json& vocabulary) {
    std::ofstream(folder / "g2p_vocab.json") << vocabulary.dump();
}

// Sets or unsets one variable and puts the previous value back.
class EnvironmentVariable {
public:
    EnvironmentVariable(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* previous = std::getenv(name_.c_str())) previous_ = previous;
        if (value)
            ::setenv(name_.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    ~EnvironmentVariable() {
        if (previous_)
            ::setenv(name_.c_str(), previous_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> previous_;
};

}  // namespace g2ptest
