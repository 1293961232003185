// Loading compiled models through the cache, with the one recovery by
// deletion and re-download, against the local hub and the generated fixture
// models.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "HubTestSupport.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "platform/foundation/CancellationError.h"
#include "tests/fixtures/models/FixtureModels.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
using testsupport::HubFault;
using testsupport::LocalHub;
using Phase = DownloadUtils::DownloadPhase;
using Progress = DownloadUtils::DownloadProgress;
namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kModels = {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc",
                                          "JointDecision.mlmodelc"};

class LoadTest : public testing::Test {
public:
    LocalHub hub;
    ScratchFolder models;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    const fs::path fixture = wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3");
    const fs::path cache = models.path() / folderName(Repo::parakeet);
    std::vector<Progress> reports;
    std::mutex reportsMutex;

    void SetUp() override {
        ASSERT_TRUE(fs::exists(fixture / "Encoder.mlmodelc" / "coremldata.bin")) << "fixture models not generated";
        hub.addFolder(remotePath(Repo::parakeet), "", fixture);
    }

    void fillCacheFromFixture() {
        fs::create_directories(cache);
        fs::copy(fixture, cache, fs::copy_options::recursive);
    }

    std::map<std::string, platform::MLModel> load(const std::vector<std::string>& names, std::stop_token stop = {}) {
        return DownloadUtils::loadModels(
            Repo::parakeet, names, models.path(), platform::MLComputeUnits::cpuOnly, std::nullopt,
            [this](const Progress& progress) {
                std::lock_guard lock(reportsMutex);
                reports.push_back(progress);
            },
            stop);
    }

    std::size_t listingRequestCount() const {
        std::size_t count = 0;
        for (const auto& request : hub.requests()) count += request.path.starts_with("/api/models/") ? 1 : 0;
        return count;
    }
};

}  // namespace

TEST_F(LoadTest, CompleteCacheLoadsWithoutAnyRequest) {
    fillCacheFromFixture();
    const auto loaded = load(kModels);
    EXPECT_EQ(hub.requestCount(), 0u);
    ASSERT_EQ(loaded.size(), 4u);
    const auto& configuration = loaded.at("Encoder.mlmodelc").configuration();
    EXPECT_EQ(configuration.computeUnits, platform::MLComputeUnits::cpuOnly);
    EXPECT_TRUE(configuration.allowLowPrecisionAccumulationOnGPU);
    const std::vector<Progress> expected = {
        {0.5, Phase::downloading(0, 0)},
        {0.5, Phase::compiling("Preprocessor.mlmodelc")},
        {0.625, Phase::compiling("Encoder.mlmodelc")},
        {0.75, Phase::compiling("Decoder.mlmodelc")},
        {0.875, Phase::compiling("JointDecision.mlmodelc")},
        {1.0, Phase::compiling("")},
    };
    EXPECT_EQ(reports, expected);
}

TEST_F(LoadTest, EmptyListLoadsNothingAfterTheCacheCheck) {
    fillCacheFromFixture();
    EXPECT_TRUE(load({}).empty());
    EXPECT_EQ(reports, (std::vector<Progress>{{0.5, Phase::downloading(0, 0)}, {1.0, Phase::compiling("")}}));
}

TEST_F(LoadTest, EmptyCacheIsDownloadedThenLoaded) {
    const auto loaded = load(kModels);
    EXPECT_EQ(loaded.size(), 4u);
    EXPECT_EQ(hubtest::filesBelow(cache), hubtest::filesBelow(fixture));
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.front(), (Progress{0.0, Phase::listing()}));
    EXPECT_EQ(reports.back(), (Progress{1.0, Phase::compiling("")}));
}

TEST_F(LoadTest, MissingCoremldataLeadsToDeletionAndOneMoreDownload) {
    fillCacheFromFixture();
    fs::remove(cache / "Encoder.mlmodelc" / "coremldata.bin");
    hubtest::writeFile(cache / "stale.txt", "left from an older download");

    testsupport::CapturedOutput standardError(testsupport::CapturedOutput::Stream::standardError);
    const auto loaded = load(kModels);
    const std::string log = standardError.release();

    EXPECT_EQ(loaded.size(), 4u);
    EXPECT_NE(log.find("[ERROR] [Sonavex.DownloadUtils] Missing coremldata.bin in Encoder.mlmodelc\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("[WARN] [Sonavex.DownloadUtils] First load failed: Missing coremldata.bin in model: "
                       "Encoder.mlmodelc\n"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(cache / "stale.txt"));
    EXPECT_TRUE(fs::exists(cache / "Encoder.mlmodelc" / "coremldata.bin"));
    EXPECT_EQ(listingRequestCount(), 5u);  // the root and the four model folders, once
}

TEST_F(LoadTest, SecondFailureIsThrownAsItIs) {
    struct Case {
        std::vector<std::string> names;
        DownloadUtils::ModelFileError::Code code;
        std::string text;
    };
    hub.removeFile(remotePath(Repo::parakeet), "Decoder.mlmodelc/coremldata.bin");
    const Case cases[] = {
        {{"Absent.mlmodelc"},
         DownloadUtils::ModelFileError::Code::fileNoSuchFile,
         "Model file not found: Absent.mlmodelc"},
        {{"parakeet_vocab.json"},
         DownloadUtils::ModelFileError::Code::fileReadCorruptFile,
         "Model path is not a directory: parakeet_vocab.json"},
        {kModels, DownloadUtils::ModelFileError::Code::fileReadCorruptFile,
         "Missing coremldata.bin in model: Decoder.mlmodelc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        fs::remove_all(cache);
        hub.clearRequests();
        testsupport::CapturedOutput standardError(testsupport::CapturedOutput::Stream::standardError);
        try {
            load(c.names);
            ADD_FAILURE() << "no error";
        } catch (const DownloadUtils::ModelFileError& error) {
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.what(), c.text);
        }
        const std::string log = standardError.release();
        EXPECT_NE(log.find("First load failed: " + c.text), std::string::npos) << log;
        EXPECT_EQ(listingRequestCount(), 10u);  // two full downloads, no third
    }
}

TEST_F(LoadTest, CancelledLoadKeepsItsCacheAndIsNotRetried) {
    const std::string slowFile = LocalHub::filePath(remotePath(Repo::parakeet), "Encoder.mlmodelc/model.pt");
    hub.addFault(slowFile, HubFault::slow(std::chrono::milliseconds(2000)));
    std::stop_source stop;
    // Stopped once the slow file is asked for: by then every listing and the
    // Decoder's files are done, however long a busy machine took over them.
    std::jthread canceller([&](std::stop_token ending) {
        hubtest::waitForRequest(hub, slowFile, ending);
        stop.request_stop();
    });
    testsupport::CapturedOutput standardError(testsupport::CapturedOutput::Stream::standardError);
    EXPECT_THROW(load(kModels, stop.get_token()), platform::CancellationError);
    const std::string log = standardError.release();
    EXPECT_EQ(log.find("First load failed"), std::string::npos) << log;
    EXPECT_EQ(listingRequestCount(), 5u);
    EXPECT_FALSE(hubtest::filesBelow(cache).empty());  // what arrived before the stop stays
}

TEST_F(LoadTest, RuntimeLoadErrorPassesThroughAfterTheRetry) {
    hub.addFile(remotePath(Repo::parakeet), "Decoder.mlmodelc/description.json", "{not a description");
    testsupport::CapturedOutput standardError(testsupport::CapturedOutput::Stream::standardError);
    EXPECT_THROW(load(kModels), platform::MLError);
    const std::string log = standardError.release();
    EXPECT_NE(log.find("First load failed: "), std::string::npos) << log;
    EXPECT_EQ(listingRequestCount(), 10u);
}
