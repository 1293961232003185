// Single asset files fetched through a caller's session.
#include <gtest/gtest.h>

#include "HubTestSupport.h"
#include "Sonavex/shared/AssetDownloader.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
using testsupport::HubFault;
using testsupport::LocalHub;
namespace fs = std::filesystem;

namespace {

const std::string kRepo = "Talvenor/kokoro-82m-coreml";

class AssetTest : public testing::Test {
public:
    LocalHub hub;
    ScratchFolder folder;
    platform::HttpSession session{platform::HttpSessionConfiguration{platform::ProxySettings{}, 30}};
    AppLogger logger{"AssetTests"};

    std::string url(const std::string& path) const { return hub.baseURL() + LocalHub::filePath(kRepo, path); }

    AssetDownloader::Descriptor descriptor(const std::string& path, const fs::path& destination, bool skip,
                                           AssetDownloader::TransferMode mode) const {
        return AssetDownloader::Descriptor("voice " + path, url(path), destination, skip, std::move(mode));
    }

    static AssetDownloader::TransferMode dataMode() {
        return AssetDownloader::TransferMode::data(&AssetDownloader::defaultDataWriter);
    }
    static AssetDownloader::TransferMode fileMode() {
        return AssetDownloader::TransferMode::file(&AssetDownloader::defaultFileMover);
    }
};

}  // namespace

TEST_F(AssetTest, ExistingFileIsTakenAsItIsWhenAllowed) {
    const fs::path destination = folder.path() / "af.bin";
    hubtest::writeFile(destination, "");
    EXPECT_EQ(AssetDownloader::ensure(descriptor("af.bin", destination, true, dataMode()), session, logger),
              destination);
    EXPECT_EQ(hub.requestCount(), 0u);
}

TEST_F(AssetTest, BothTransfersReplaceTheDestinationAndCreateItsFolders) {
    hub.addFile(kRepo, "voices/af.bin", "new voice");
    ScopedEnvironment token("HF_TOKEN", "secret");
    for (const auto& mode : {dataMode(), fileMode()}) {
        const fs::path destination = folder.path() / "deep" / "er" / "af.bin";
        if (fs::exists(destination)) hubtest::writeFile(destination, "old voice");
        AssetDownloader::ensure(descriptor("voices/af.bin", destination, false, mode), session, logger);
        EXPECT_EQ(hubtest::readFile(destination), "new voice");
        EXPECT_EQ(hubtest::filesBelow(folder.path()), (std::set<std::string>{"deep/er/af.bin"}));
    }
    for (const auto& request : hub.requests()) EXPECT_FALSE(request.header("Authorization").has_value());
}

TEST_F(AssetTest, ErrorStatusLeavesTheDestinationUntouched) {
    hub.addFault(LocalHub::filePath(kRepo, "af.bin"), HubFault::withStatus(404, "missing"));
    const fs::path destination = folder.path() / "af.bin";
    hubtest::writeFile(destination, "old voice");
    for (const auto& mode : {dataMode(), fileMode()}) {
        try {
            AssetDownloader::ensure(descriptor("af.bin", destination, false, mode), session, logger);
            FAIL() << "no error";
        } catch (const AssetDownloader::Error& error) {
            EXPECT_EQ(error.statusCode(), 404);
            EXPECT_STREQ(error.what(), "Unexpected response (status 404) while downloading voice af.bin");
        }
        EXPECT_EQ(hubtest::readFile(destination), "old voice");
        EXPECT_EQ(hubtest::filesBelow(folder.path()), (std::set<std::string>{"af.bin"}));
    }
}

TEST_F(AssetTest, FailingTransferLeavesNoTemporaryFile) {
    hub.addFile(kRepo, "af.bin", "voice");
    const auto failingMover = AssetDownloader::TransferMode::file(
        [](const fs::path&, const fs::path&) { throw std::runtime_error("disk full"); });
    EXPECT_THROW(
        AssetDownloader::ensure(descriptor("af.bin", folder.path() / "af.bin", false, failingMover), session, logger),
        std::runtime_error);
    EXPECT_TRUE(hubtest::filesBelow(folder.path()).empty());
}

TEST_F(AssetTest, FetchDataReturnsTheBodyOrTheStatus) {
    hub.addFile(kRepo, "lexicon.json", R"({"hello":"h@lo"})");
    EXPECT_EQ(AssetDownloader::fetchData(url("lexicon.json"), "lexicon", session, logger), R"({"hello":"h@lo"})");
    hub.addFault(LocalHub::filePath(kRepo, "lexicon.json"), HubFault::withStatus(503));
    try {
        AssetDownloader::fetchData(url("lexicon.json"), "lexicon", session, logger);
        FAIL() << "no error";
    } catch (const AssetDownloader::Error& error) {
        EXPECT_EQ(error.statusCode(), 503);
    }
}
