// The backend library is mapped into the process only when the first model is
// loaded, and a backend that cannot be opened is a clear error, not a crash.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/foundation/Paths.h"
#include "platform/ml/BackendLoader.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

using namespace platform;

namespace {

bool libtorchMapped() {
    std::ifstream maps("/proc/self/maps");
    std::stringstream text;
    text << maps.rdbuf();
    return text.str().find("libtorch") != std::string::npos;
}

std::string loadFailure(const std::filesystem::path& folder) {
    try {
        (void)MLModel::load(folder);
    } catch (const MLError& error) {
        EXPECT_EQ(error.kind(), MLError::Kind::backendUnavailable);
        return error.what();
    }
    ADD_FAILURE() << "load succeeded";
    return {};
}

}  // namespace

TEST(ModelBackend, OpenedOnFirstLoadAfterAFailedAttemptIsReported) {
    const auto scale = wrenly_test::fixtureModelFolder("runtime") / "Scale.mlmodelc";
    ASSERT_FALSE(libtorchMapped());

    // An override that points nowhere, then at a file that is not a library.
    ::setenv("WRENLY_TORCH_BACKEND", "/nonexistent/libwrenly_torch_backend.so", 1);
    EXPECT_EQ(loadFailure(scale),
              "The model runtime's TorchScript backend is unavailable: /nonexistent/libwrenly_torch_backend.so: no "
              "such file. Set WRENLY_TORCH_BACKEND to the path of libwrenly_torch_backend.so.");
    TemporaryFile notALibrary("backend-", ".so");
    notALibrary.close();
    ::setenv("WRENLY_TORCH_BACKEND", notALibrary.path().c_str(), 1);
    EXPECT_NE(loadFailure(scale).find(notALibrary.path().string()), std::string::npos);
    EXPECT_FALSE(libtorchMapped());

    ::unsetenv("WRENLY_TORCH_BACKEND");
    const MLModel model = MLModel::load(scale);
    EXPECT_TRUE(libtorchMapped());
}

TEST(ModelBackend, LibraryWithoutTheEntryPointIsRefused) {
    try {
        (void)openModelBackend("libz.so.1");
        FAIL() << "opened a library that is no backend";
    } catch (const MLError& error) {
        EXPECT_EQ(error.kind(), MLError::Kind::backendUnavailable);
        EXPECT_NE(std::string(error.what()).find("has no entry point wrenly_ml_backend"), std::string::npos)
            << error.what();
    }
}
