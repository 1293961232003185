// The LS-EEND engine's cache of compiled models: packages are compiled once
// per distinct source, found again by a fingerprint of their files.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <regex>

#include "Sonavex/diarization/lseend/LSEENDInferenceHelper.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/diarization/lseend/LSEENDEngineSupport.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"

using namespace sonavex;
namespace fs = std::filesystem;

namespace {

// 2001-01-01 00:00:00 UTC, the origin of the fingerprint's times.
const auto referenceDate = std::chrono::sys_seconds(std::chrono::seconds(978307200));

fs::file_time_type fileTime(std::chrono::system_clock::duration sinceReferenceDate) {
    return std::chrono::file_clock::from_sys(referenceDate + sinceReferenceDate);
}

// Gives every item of `folder` one modification time, as a copy made with
// its times kept would have.
void setAllTimes(const fs::path& folder, fs::file_time_type time) {
    for (const auto& item : fs::recursive_directory_iterator(folder)) fs::last_write_time(item.path(), time);
}

std::vector<fs::path> entriesOf(const fs::path& folder) {
    std::vector<fs::path> entries;
    if (!fs::exists(folder)) return entries;
    for (const auto& item : fs::directory_iterator(folder)) entries.push_back(item.path());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    char hex[2 * EVP_MAX_MD_SIZE + 1];
    for (unsigned int i = 0; i < length; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 2 * length);
}

class LSEENDCompiledModelCacheTest : public testing::Test {
public:
    hubtest::ScratchFolder scratch;
    hubtest::ScopedEnvironment caches{"XDG_CACHE_HOME", (scratch.path() / "caches").string()};
    hubtest::ScopedEnvironment temporary{"TMPDIR", (scratch.path() / "tmp").string()};
    fs::path cacheRoot = scratch.path() / "caches" / "LS-EENDCompiledModels";

    void SetUp() override { fs::create_directories(scratch.path() / "tmp"); }

    // The fixture package copied to `folder`, with every time set alike.
    fs::path packageCopy(const std::string& folder) {
        const fs::path package = scratch.path() / folder / "ls_eend_ami_step.mlpackage";
        fs::create_directories(package.parent_path());
        fs::copy(lseendtest::fixtureDescriptor("ls-eend-package", ".mlpackage").modelURL, package,
                 fs::copy_options::recursive);
        setAllTimes(package, fileTime(std::chrono::hours(24 * 365 * 20)));
        return package;
    }

    std::shared_ptr<LSEENDInferenceHelper> load(const fs::path& package) {
        LSEENDModelDescriptor descriptor = lseendtest::fixtureDescriptor("ls-eend-package", ".mlpackage");
        descriptor.modelURL = package;
        return LSEENDInferenceHelper::load(descriptor, platform::MLComputeUnits::cpuOnly);
    }
};

TEST_F(LSEENDCompiledModelCacheTest, PackageIsCompiledOnceAndRecompiledWhenAFileChanges) {
    const fs::path package = packageCopy("source");
    const auto first = load(package);
    const std::vector<fs::path> entries = entriesOf(cacheRoot);
    ASSERT_EQ(entries.size(), 1u);
    const std::string name = entries[0].filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex("ls_eend_ami_step-[0-9a-f]{16}\\.mlmodelc"))) << name;
    EXPECT_EQ(first->model().url(), entries[0]);
    EXPECT_EQ(name, "ls_eend_ami_step-" + LSEENDInferenceHelper::cacheFingerprint(package) + ".mlmodelc");
    EXPECT_TRUE(entriesOf(scratch.path() / "tmp").empty()) << "the compiler's folder is left behind";

    // Reused as it stands: what we put into the entry is still there.
    std::ofstream(entries[0] / "marker") << "kept";
    const auto second = load(package);
    EXPECT_EQ(entriesOf(cacheRoot), entries);
    EXPECT_TRUE(fs::exists(entries[0] / "marker"));
    EXPECT_EQ(second->infer(lseendtest::toneAudio(300, 8000), 8000),
              first->infer(lseendtest::toneAudio(300, 8000), 8000));

    fs::last_write_time(package / "model.pt", fileTime(std::chrono::hours(24)));
    const auto third = load(package);
    const std::vector<fs::path> after = entriesOf(cacheRoot);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_TRUE(fs::exists(entries[0] / "marker")) << "the old entry must stay";
    EXPECT_NE(third->model().url(), entries[0]);
}

TEST_F(LSEENDCompiledModelCacheTest, FingerprintFollowsTheFilesNotTheirPlace) {
    const fs::path one = packageCopy("one");
    const fs::path other = packageCopy("other");
    const std::string fingerprint = LSEENDInferenceHelper::cacheFingerprint(one);
    EXPECT_EQ(LSEENDInferenceHelper::cacheFingerprint(other), fingerprint);
    EXPECT_EQ(LSEENDInferenceHelper::cacheFingerprint(other.string() + "/"), fingerprint);

    std::ofstream(other / ".DS_Store") << "hidden";
    fs::create_directory(other / ".hidden-folder");
    std::ofstream(other / ".hidden-folder" / "weights") << "hidden too";
    EXPECT_EQ(LSEENDInferenceHelper::cacheFingerprint(other), fingerprint);

    fs::create_directory(other / "weights");
    fs::last_write_time(other / "weights", fileTime(std::chrono::hours(1)));
    EXPECT_NE(LSEENDInferenceHelper::cacheFingerprint(other), fingerprint);

    std::ofstream(one / "model.pt", std::ios::app) << "x";
    fs::last_write_time(one / "model.pt", fileTime(std::chrono::hours(24 * 365 * 20)));
    EXPECT_NE(LSEENDInferenceHelper::cacheFingerprint(one), fingerprint) << "a size change must count";
}

// A single file hashes one line: its name, our name of its type, its size in
// bytes and its time since 2001 in the shortest form that reads back.
TEST_F(LSEENDCompiledModelCacheTest, SingleModelFileIsFingerprintedButCannotBeCompiled) {
    const fs::path file = scratch.path() / "ls_eend_ami_step.mlmodel";
    std::ofstream(file) << "model";
    fs::last_write_time(file, fileTime(std::chrono::milliseconds(1500)));
    EXPECT_EQ(LSEENDInferenceHelper::cacheFingerprint(file),
              sha256Hex("ls_eend_ami_step.mlmodel|regular|5|1.5\n").substr(0, 16));
    EXPECT_THROW((void)LSEENDInferenceHelper::compiledModelURL(file), platform::MLError);
    EXPECT_THROW((void)LSEENDInferenceHelper::cacheFingerprint(scratch.path() / "absent.mlpackage"),
                 fs::filesystem_error);
}

}  // namespace
