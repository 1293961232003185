// Loading the offline set: the PLDA parameter file's structure, base64 and
// candidate folders, and the four models through the model cache and a local
// hub, with the one purge and retry of a damaged cache.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/OfflineDiarizerModels.h"
#include "Sonavex/shared/Repo.h"
#include "tests/Sonavex/diarization/offline/OfflineFixtures.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"
#include "tests/support/LocalHub.h"

namespace fs = std::filesystem;
using hubtest::ScopedEnvironment;
using namespace sonavex;
using namespace offlinetest;

namespace {

std::string base64(const std::string& bytes) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) text += alphabet[(v >> shift) & 63];
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        text += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63]} + "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        text += std::string{alphabet[(v >> 18) & 63], alphabet[(v >> 12) & 63], alphabet[(v >> 6) & 63]} + "=";
    }
    return text;
}

// The little-endian bytes of values 0.5, 1.5, 2.5, ..., then `extra` bytes.
std::string psiBytes(std::size_t count, std::size_t extra = 0) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        const float value = 0.5f + static_cast<float>(i);
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int b = 0; b < 4; ++b) bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
    }
    return bytes + std::string(extra, '\x7f');
}

std::string parameterDocument(const std::string& encoded) {
    return R"({"tensors": {"psi": {"shape": [128], "data_base64": ")" + encoded + R"("}}, "version": 2})";
}

std::string failureText(const fs::path& base) {
    try {
        (void)OfflineDiarizerModels::loadPLDAPsi(base);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace

TEST(OfflineDiarizerModels, PsiIsReadAsLittleEndianFloatsSkippingLineBreaks) {
    hubtest::ScratchFolder scratch;
    struct Case {
        const char* name;
        std::string encoded;
        std::size_t values;
    };
    std::string wrapped = base64(psiBytes(128));
    for (std::size_t at = 76; at < wrapped.size(); at += 77) wrapped.insert(at, "\\n");
    const std::vector<Case> cases = {
        {"512 bytes", base64(psiBytes(128)), 128},
        {"514 bytes", base64(psiBytes(128, 2)), 128},
        {"wrapped lines", wrapped, 128},
        {"one value", base64(psiBytes(1)), 1},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        hubtest::writeFile(scratch.path() / "plda-parameters.json", parameterDocument(testCase.encoded));
        const std::vector<double> psi = OfflineDiarizerModels::loadPLDAPsi(scratch.path());
        ASSERT_EQ(psi.size(), testCase.values);
        EXPECT_EQ(psi.front(), 0.5);
        EXPECT_EQ(psi.back(), 0.5 + static_cast<double>(testCase.values - 1));
    }
}

TEST(OfflineDiarizerModels, BadParameterFilesGiveTheirErrors) {
    hubtest::ScratchFolder scratch;
    struct Case {
        const char* name;
        std::string document;
        std::string description;  // empty: the JSON parser's error
    };
    const std::string decodeFailure = "Processing failed: Failed to decode PLDA psi parameters";
    const std::string empty = "Processing failed: PLDA psi tensor is empty";
    const std::vector<Case> cases = {
        {"3 bytes", parameterDocument(base64("abc")), empty},
        {"empty text", parameterDocument(""), empty},
        {"no psi", R"({"tensors": {"phi": {"data_base64": "AAAA"}}})", decodeFailure},
        {"numeric data", R"({"tensors": {"psi": {"data_base64": 12}}})", decodeFailure},
        {"top-level array", R"([{"tensors": {}}])", decodeFailure},
        {"digits after padding", parameterDocument("AA==AAAA"), decodeFailure},
        {"not JSON", "tensors: psi", ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        hubtest::writeFile(scratch.path() / "plda-parameters.json", testCase.document);
        if (testCase.description.empty()) {
            EXPECT_THROW((void)OfflineDiarizerModels::loadPLDAPsi(scratch.path()), nlohmann::json::parse_error);
        } else {
            EXPECT_EQ(failureText(scratch.path()), testCase.description);
        }
    }
}

TEST(OfflineDiarizerModels, TheBaseFolderCopyWinsAndAMissingFileNamesTheFolder) {
    hubtest::ScratchFolder scratch;
    EXPECT_EQ(failureText(scratch.path()),
              "Processing failed: PLDA parameters file not found in " + scratch.path().string());

    hubtest::writeFile(scratch.path() / "speaker-diarization-offline" / "plda-parameters.json",
                       parameterDocument(base64(psiBytes(3))));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(scratch.path()).size(), 3u);
    hubtest::writeFile(scratch.path() / "speaker-diarization" / "plda-parameters.json",
                       parameterDocument(base64(psiBytes(2))));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(scratch.path()).size(), 2u);
    hubtest::writeFile(scratch.path() / "plda-parameters.json", parameterDocument(base64(psiBytes(1))));
    EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(scratch.path()).size(), 1u);
}

namespace {

struct HubFixture {
    HubFixture() { hub.addFolder(remotePath(Repo::diarizer), "", offlineSetFolder()); }

    testsupport::LocalHub hub;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment proxy{"https_proxy", std::nullopt};
    ScopedEnvironment plainProxy{"http_proxy", std::nullopt};
    ScopedEnvironment token{"HF_TOKEN", std::nullopt};
    hubtest::ScratchFolder scratch;
};

}  // namespace

TEST(OfflineDiarizerModels, TheOfflineSetLoadsFromTheHubIntoTheRepositoryFolder) {
    HubFixture fixture;
    LogCapture log("OfflineDiarizerModels");
    const platform::MLModelConfiguration ignored{platform::MLComputeUnits::cpuAndGPU, false};

    const OfflineDiarizerModels models = OfflineDiarizerModels::load(fixture.scratch.path(), ignored);

    const fs::path repository = fixture.scratch.path() / "speaker-diarization";
    for (const char* file :
         {"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc", "plda-parameters.json"})
        EXPECT_TRUE(fs::exists(repository / file)) << file;
    EXPECT_EQ(models.segmentationModel.configuration().computeUnits, platform::MLComputeUnits::all);
    EXPECT_EQ(models.embeddingModel.configuration().computeUnits, platform::MLComputeUnits::all);
    EXPECT_EQ(models.pldaRhoModel.configuration().computeUnits, platform::MLComputeUnits::all);
    EXPECT_EQ(models.fbankModel.configuration().computeUnits, platform::MLComputeUnits::cpuOnly);
    ASSERT_EQ(models.pldaPsi.size(), 128u);
    EXPECT_EQ(models.pldaPsi[0], 1.0);
    EXPECT_EQ(models.pldaPsi[64], 1.5);
    EXPECT_GT(models.compilationDuration, 0.0);

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].message, "Loading offline diarization models from " + fixture.scratch.path().string());
    EXPECT_TRUE(lines[1].message.starts_with("Offline diarization models ready (compile: ")) << lines[1].message;
    EXPECT_TRUE(lines[1].message.ends_with("s, computeUnits: segmentation/embedding/plda=.all, fbank=.cpuOnly)"));
    EXPECT_EQ(lines[1].level, AppLogger::Level::info);
}

TEST(OfflineDiarizerModels, ADamagedCachedModelIsPurgedAndDownloadedOnceMore) {
    HubFixture fixture;
    const fs::path repository = fixture.scratch.path() / "speaker-diarization";
    fs::create_directories(repository);
    fs::copy(offlineSetFolder(), repository, fs::copy_options::recursive);
    hubtest::writeFile(repository / "Segmentation.mlmodelc" / "model.pt", "not a program");
    LogCapture log;

    const OfflineDiarizerModels models = OfflineDiarizerModels::load(fixture.scratch.path());

    EXPECT_EQ(log.countStartingWith("First load failed: "), 1u);
    EXPECT_EQ(log.countStartingWith("Offline diarization models ready"), 1u);
    EXPECT_NE(hubtest::readFile(repository / "Segmentation.mlmodelc" / "model.pt"), "not a program");
    EXPECT_EQ(models.pldaPsi.size(), 128u);
}
