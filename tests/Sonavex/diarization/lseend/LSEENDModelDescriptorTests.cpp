// Fetching LS-EEND variants into a model cache from a local hub.
#include <gtest/gtest.h>

#include <fstream>

#include "Sonavex/diarization/lseend/LSEENDModelDescriptor.h"
#include "Sonavex/shared/Repo.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
using Variant = ModelNames::LSEEND::Variant;
namespace fs = std::filesystem;

namespace {

const char* const modelFolderFiles[] = {"coremldata.bin", "description.json", "model.pt"};

void writeFile(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content;
}

class LSEENDModelDescriptorTest : public testing::Test {
public:
    testsupport::LocalHub hub;
    hubtest::ScratchFolder cache;
    hubtest::ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    // The download session reads these once; the local hub is reached directly and without a token.
    std::vector<std::unique_ptr<hubtest::ScopedEnvironment>> cleared = [] {
        std::vector<std::unique_ptr<hubtest::ScopedEnvironment>> variables;
        for (const char* name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "all_proxy",
                                 "HF_TOKEN", "HUGGING_FACE_HUB_TOKEN", "HUGGINGFACEHUB_API_TOKEN"})
            variables.push_back(std::make_unique<hubtest::ScopedEnvironment>(name, std::nullopt));
        return variables;
    }();

    fs::path repositoryFolder() const { return cache.path() / "ls-eend"; }

    // The variant's two files as the hub serves them.
    void publish(Variant variant) {
        const std::string stem = ModelNames::LSEEND::stem(variant);
        for (const char* file : modelFolderFiles)
            hub.addFile(remotePath(Repo::lseend), stem + ".mlmodelc/" + file, std::string("hub ") + file);
        hub.addFile(remotePath(Repo::lseend), stem + ".json", "{}");
    }

    // The variant's files already in the cache, less those named.
    void cacheLocally(Variant variant, const std::set<std::string>& missing = {}) {
        const fs::path stem = repositoryFolder() / ModelNames::LSEEND::stem(variant);
        for (const char* file : modelFolderFiles)
            if (!missing.contains(file)) writeFile(stem.string() + ".mlmodelc/" + file, "cached");
        writeFile(stem.string() + ".json", "{}");
    }

    std::vector<std::string> fileRequests() const {
        std::vector<std::string> paths;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/main/") != std::string::npos) paths.push_back(request.path);
        return paths;
    }
};

}  // namespace

TEST_F(LSEENDModelDescriptorTest, CachedVariantNeedsNoHub) {
    cacheLocally(Variant::ami);
    const auto descriptor = LSEENDModelDescriptor::loadFromHuggingFace(Variant::ami, cache.path());
    EXPECT_EQ(hub.requestCount(), 0u);
    EXPECT_EQ(descriptor, (LSEENDModelDescriptor{Variant::ami, repositoryFolder() / "AMI/ls_eend_ami_step.mlmodelc",
                                                 repositoryFolder() / "AMI/ls_eend_ami_step.json"}));
}

TEST_F(LSEENDModelDescriptorTest, MissingVariantIsFetchedIntoItsBlankNamedFolder) {
    publish(Variant::dihard3);
    LogCapture log("LSEENDModelDescriptor");
    std::vector<double> progress;
    const auto descriptor = LSEENDModelDescriptor::loadFromHuggingFace(
        Variant::dihard3, cache.path(), platform::MLComputeUnits::all,
        [&](const DownloadUtils::DownloadProgress& report) { progress.push_back(report.fractionCompleted); });

    const fs::path folder = repositoryFolder() / "DIHARD III";
    EXPECT_EQ(descriptor.modelURL, folder / "ls_eend_dih3_step.mlmodelc");
    EXPECT_EQ(descriptor.metadataURL, folder / "ls_eend_dih3_step.json");
    for (const char* file : modelFolderFiles) EXPECT_TRUE(fs::exists(descriptor.modelURL / file)) << file;
    EXPECT_TRUE(fs::exists(descriptor.metadataURL));
    EXPECT_EQ(fileRequests().size(), 4u);
    EXPECT_FALSE(progress.empty());
    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Models not found in cache at " + repositoryFolder().string()));
}

TEST_F(LSEENDModelDescriptorTest, InterruptedModelFolderIsCompletedFileByFile) {
    publish(Variant::callhome);
    cacheLocally(Variant::callhome, {"model.pt"});
    const auto descriptor = LSEENDModelDescriptor::loadFromHuggingFace(Variant::callhome, cache.path());
    EXPECT_EQ(fileRequests(), (std::vector<std::string>{testsupport::LocalHub::filePath(
                                  remotePath(Repo::lseend), "CALLHOME/ls_eend_callhome_step.mlmodelc/model.pt")}));
    std::ifstream model(descriptor.modelURL / "model.pt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(model), {}), "hub model.pt");
}
