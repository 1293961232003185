// Repository downloads, cache maintenance and single-file fetching against a
// local hub.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "HubTestSupport.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/shared/ModelRegistry.h"
#include "platform/foundation/CancellationError.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/LocalHub.h"

using namespace sonavex;
using hubtest::ScopedEnvironment;
using hubtest::ScratchFolder;
using testsupport::HubFault;
using testsupport::HubFileOptions;
using testsupport::LocalHub;
using Error = DownloadUtils::HuggingFaceDownloadError;
using Phase = DownloadUtils::DownloadPhase;
using Progress = DownloadUtils::DownloadProgress;
namespace fs = std::filesystem;

namespace {

// The package's download session reads the proxy variables once; the local
// hub is reached directly.
const struct ProxyFreeEnvironment {
    ProxyFreeEnvironment() {
        for (const char* name : {"https_proxy", "http_proxy", "HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "all_proxy"})
            ::unsetenv(name);
    }
} proxyFree;

const std::string kVadModel(ModelNames::VAD::sileroVadFile);

HubFileOptions withoutSize() {
    HubFileOptions options;
    options.listSize = false;
    return options;
}

HubFileOptions withoutChecksum() {
    HubFileOptions options;
    options.withChecksum = false;
    return options;
}

HubFileOptions listedSize(std::int64_t size) {
    HubFileOptions options;
    options.listedSize = size;
    return options;
}

HubFileOptions listedChecksum(std::string sha256) {
    HubFileOptions options;
    options.sha256 = std::move(sha256);
    return options;
}

struct Failure {
    std::string type;
    std::string text;
    std::optional<Error::Kind> hubKind;
};

Failure failureOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return {"hub", error.what(), error.kind()};
    } catch (const platform::NetError& error) {
        return {"net", error.what(), std::nullopt};
    } catch (const nlohmann::json::exception& error) {
        return {"json", error.what(), std::nullopt};
    } catch (const ModelRegistryError& error) {
        return {"registry", error.what(), std::nullopt};
    } catch (const fs::filesystem_error& error) {
        return {"file", error.what(), std::nullopt};
    } catch (const platform::CancellationError& error) {
        return {"cancelled", error.what(), std::nullopt};
    } catch (const std::exception& error) {
        return {"other", error.what(), std::nullopt};
    }
    return {"none", "", std::nullopt};
}

class HubTest : public testing::Test {
public:
    LocalHub hub;
    ScratchFolder models;
    ScopedEnvironment registry{"REGISTRY_URL", hub.baseURL()};
    ScopedEnvironment token1{"HF_TOKEN", std::nullopt};
    ScopedEnvironment token2{"HUGGING_FACE_HUB_TOKEN", std::nullopt};
    ScopedEnvironment token3{"HUGGINGFACEHUB_API_TOKEN", std::nullopt};

    void publish(Repo repo, const std::string& path, const std::string& content, HubFileOptions options = {}) {
        hub.addFile(remotePath(repo), path, content, options);
    }

    // A compiled model folder as the hub serves it.
    void publishModel(Repo repo, const std::string& folder) {
        publish(repo, folder + "/coremldata.bin", R"({"inputs":[],"outputs":[]})");
        publish(repo, folder + "/model.pt", "program of " + folder);
    }

    fs::path cacheFolder(Repo repo) const { return models.path() / folderName(repo); }

    std::vector<std::string> fileRequests() const {
        std::vector<std::string> paths;
        for (const auto& request : hub.requests())
            if (request.path.find("/resolve/main/") != std::string::npos) paths.push_back(request.path);
        return paths;
    }

    std::vector<std::string> listingRequests() const {
        std::vector<std::string> paths;
        for (const auto& request : hub.requests())
            if (request.path.starts_with("/api/models/")) paths.push_back(request.path);
        return paths;
    }

    std::vector<Progress> download(Repo repo, std::optional<std::string> variant = std::nullopt) {
        std::vector<Progress> reports;
        std::mutex mutex;
        DownloadUtils::downloadRepo(repo, models.path(), variant, [&](const Progress& progress) {
            std::lock_guard lock(mutex);
            reports.push_back(progress);
        });
        return reports;
    }
};

}  // namespace

TEST_F(HubTest, KeepsExactlyTheFilesTheFiltersSelectWithoutSubPath) {
    for (const char* model :
         {"Preprocessor.mlmodelc", "Encoder.mlmodelc", "Decoder.mlmodelc", "JointDecision.mlmodelc"})
        publishModel(Repo::parakeet, model);
    publish(Repo::parakeet, "Encoder.mlmodelc/weights/weight.bin", "weights");
    publish(Repo::parakeet, "Encoder.mlmodelc/tokenizer.model", "inside a model folder");
    publish(Repo::parakeet, "parakeet_vocab.json", "{}");
    publish(Repo::parakeet, "notes.txt", "notes");
    publish(Repo::parakeet, "tokenizer.model", "root model file");
    publish(Repo::parakeet, "extra.bin", "root bin file");
    publish(Repo::parakeet, "README.md", "readme");
    publishModel(Repo::parakeet, "Other.mlmodelc");
    publish(Repo::parakeet, "docs/config.json", "{}");

    download(Repo::parakeet);

    const std::set<std::string> expected = {"Preprocessor.mlmodelc/coremldata.bin",
                                            "Preprocessor.mlmodelc/model.pt",
                                            "Encoder.mlmodelc/coremldata.bin",
                                            "Encoder.mlmodelc/model.pt",
                                            "Encoder.mlmodelc/weights/weight.bin",
                                            "Encoder.mlmodelc/tokenizer.model",
                                            "Decoder.mlmodelc/coremldata.bin",
                                            "Decoder.mlmodelc/model.pt",
                                            "JointDecision.mlmodelc/coremldata.bin",
                                            "JointDecision.mlmodelc/model.pt",
                                            "parakeet_vocab.json",
                                            "notes.txt"};
    EXPECT_EQ(hubtest::filesBelow(cacheFolder(Repo::parakeet)), expected);
    EXPECT_EQ(hubtest::readFile(cacheFolder(Repo::parakeet) / "Encoder.mlmodelc/model.pt"),
              "program of Encoder.mlmodelc");
    for (const auto& path : listingRequests()) {
        EXPECT_EQ(path.find("Other.mlmodelc"), std::string::npos) << path;
        EXPECT_EQ(path.find("docs"), std::string::npos) << path;
    }
}

TEST_F(HubTest, KeepsExactlyTheFilesTheFiltersSelectWithSubPath) {
    for (const char* model : {"streaming_encoder.mlmodelc", "decoder.mlmodelc", "joint_decision.mlmodelc"})
        publishModel(Repo::parakeetEou160, std::string("160ms/") + model);
    publish(Repo::parakeetEou160, "160ms/vocab.json", "{}");
    publish(Repo::parakeetEou160, "160ms/streaming_encoder.mlmodelc/analytics/info.txt", "kept inside a model");
    publish(Repo::parakeetEou160, "160ms/notes.txt", "not kept at the sub path's top");
    publish(Repo::parakeetEou160, "160ms/tokenizer.model", "kept");
    publish(Repo::parakeetEou160, "160ms/extra.bin", "kept");
    publish(Repo::parakeetEou160, "160ms/sub/deep.json", "kept");
    publish(Repo::parakeetEou160, "320ms/vocab.json", "{}");
    publish(Repo::parakeetEou160, "root.json", "{}");

    download(Repo::parakeetEou160);

    const std::set<std::string> expected = {"streaming_encoder.mlmodelc/coremldata.bin",
                                            "streaming_encoder.mlmodelc/model.pt",
                                            "streaming_encoder.mlmodelc/analytics/info.txt",
                                            "decoder.mlmodelc/coremldata.bin",
                                            "decoder.mlmodelc/model.pt",
                                            "joint_decision.mlmodelc/coremldata.bin",
                                            "joint_decision.mlmodelc/model.pt",
                                            "vocab.json",
                                            "tokenizer.model",
                                            "extra.bin",
                                            "sub/deep.json"};
    EXPECT_EQ(hubtest::filesBelow(cacheFolder(Repo::parakeetEou160)), expected);
    EXPECT_EQ(cacheFolder(Repo::parakeetEou160), models.path() / "parakeet-eou-streaming" / "160ms");
    EXPECT_EQ(listingRequests().front(), LocalHub::listingPath(remotePath(Repo::parakeetEou160), "160ms"));
}

TEST_F(HubTest, DownloadReportsListingBytesAndFilesUpToOneHalf) {
    publish(Repo::vad, kVadModel + "/coremldata.bin", std::string(1000, 'c'));
    publish(Repo::vad, kVadModel + "/model.pt", std::string(3 * 1024 * 1024, 'w'));
    publish(Repo::vad, kVadModel + "/small.json", std::string(100, 's'));
    const double total = 1000 + 3 * 1024 * 1024 + 100;

    const auto reports = download(Repo::vad);

    ASSERT_GE(reports.size(), 4u);
    EXPECT_EQ(reports.front(), (Progress{0.0, Phase::listing()}));
    double previous = 0;
    for (std::size_t k = 1; k < reports.size(); ++k) {
        ASSERT_EQ(reports[k].phase.kind, Phase::Kind::downloading);
        EXPECT_EQ(reports[k].phase.totalFiles, 3);
        EXPECT_LE(reports[k].fractionCompleted, 0.5);
        EXPECT_GE(reports[k].fractionCompleted, previous);
        previous = reports[k].fractionCompleted;
    }
    // Files come in path order: coremldata.bin, model.pt, small.json. Byte
    // reports carry the index of the file in flight, the report after a file
    // the number of files done.
    const std::vector<Progress> expectedReports = {
        {(1000 / 2.0) / total, Phase::downloading(1, 3)},
        {((1000 + 3 * 1024 * 1024) / 2.0) / total, Phase::downloading(2, 3)},
        {0.5, Phase::downloading(2, 3)},  // the last bytes of small.json
        {0.5, Phase::downloading(3, 3)},
    };
    for (const auto& expected : expectedReports)
        EXPECT_NE(std::find(reports.begin(), reports.end(), expected), reports.end())
            << expected.fractionCompleted << " " << expected.phase.completedFiles;
    EXPECT_EQ(reports.back(), (Progress{0.5, Phase::downloading(3, 3)}));
}

TEST_F(HubTest, UnknownSizesReportPerFileAndEmptyFilesNeedNoRequest) {
    publish(Repo::vad, kVadModel + "/a.bin", "aaa", withoutSize());
    publish(Repo::vad, kVadModel + "/b.bin", "", withoutChecksum());
    publish(Repo::vad, kVadModel + "/c.bin", "ccc", withoutSize());

    const auto reports = download(Repo::vad);

    const std::vector<Progress> expected = {
        {0.0, Phase::listing()},
        {(1 / 2.0) / 3, Phase::downloading(1, 3)},
        {(3 / 2.0) / 3, Phase::downloading(3, 3)},
    };
    EXPECT_EQ(reports, expected);
    EXPECT_TRUE(fs::is_regular_file(cacheFolder(Repo::vad) / kVadModel / "b.bin"));
    EXPECT_EQ(fs::file_size(cacheFolder(Repo::vad) / kVadModel / "b.bin"), 0u);
    EXPECT_EQ(fileRequests().size(), 2u);
}

TEST_F(HubTest, InterruptedDownloadResumesAtFileGranularity) {
    publishModel(Repo::vad, kVadModel);
    publish(Repo::vad, kVadModel + "/weights.bin", std::string(200 * 1024, 'w'));
    publish(Repo::vad, "config.json", "{}");

    // The first run stops at the weights: they arrive cut short.
    hub.addFault(LocalHub::filePath(remotePath(Repo::vad), kVadModel + "/weights.bin"), [] {
        auto fault = HubFault::truncated(1000);
        fault.times = 1;
        return fault;
    }());
    EXPECT_EQ(failureOf([&] { download(Repo::vad); }).type, "net");
    const fs::path folder = cacheFolder(Repo::vad);
    EXPECT_FALSE(fs::exists(folder / kVadModel / "weights.bin"));
    const auto partial = hubtest::filesBelow(folder);
    EXPECT_FALSE(partial.empty());

    // A file already in place is kept whatever its size.
    hubtest::writeFile(folder / "config.json", "local edit");
    hub.clearRequests();
    download(Repo::vad);
    std::set<std::string> fetched;
    for (const auto& path : fileRequests()) fetched.insert(path.substr(path.find("/resolve/main/") + 14));
    std::set<std::string> missingBefore;
    for (const auto& file : hubtest::filesBelow(folder))
        if (!partial.contains(file)) missingBefore.insert(file);
    EXPECT_EQ(fetched, missingBefore);
    EXPECT_TRUE(fetched.contains(kVadModel + "/weights.bin"));
    EXPECT_EQ(hubtest::readFile(folder / "config.json"), "local edit");
    EXPECT_EQ(fs::file_size(folder / kVadModel / "weights.bin"), 200u * 1024);
}

TEST_F(HubTest, EveryFailureProducesItsErrorAndText) {
    const std::string repo = remotePath(Repo::vad);
    const std::string listing = LocalHub::listingPath(repo);
    const std::string modelFile = kVadModel + "/model.pt";
    const std::string html = "\n  <!DOCTYPE html><html><head><title>Too many requests</title></head><body>" +
                             std::string(120, 'x') + "</body></html>";
    const std::string trimmedHtml = html.substr(3);
    struct Row {
        std::string name;
        std::function<void(HubTest&)> setUp;
        std::string type;
        std::optional<Error::Kind> kind;
        std::string text;  // exact, or a prefix when it ends in "..."
    };
    const auto fault = [](std::string path, HubFault f) {
        return [path = std::move(path), f = std::move(f)](HubTest& test) { test.hub.addFault(path, f); };
    };
    const std::vector<Row> rows = {
        {"listing 429", fault(listing, HubFault::withStatus(429)), "hub", Error::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files"},
        {"listing 503", fault(listing, HubFault::withStatus(503)), "hub", Error::Kind::rateLimited,
         "Hugging Face rate limit encountered: Rate limited while listing files"},
        {"listing as an HTML page", fault(listing, HubFault::htmlPage(html)), "hub", Error::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): " + trimmedHtml.substr(0, 100)},
        {"listing naming a doctype later", fault(listing, HubFault::withStatus(500, "Error: <!DOCTYPE HTML> page")),
         "hub", Error::Kind::htmlErrorResponse,
         "HuggingFace returned HTML instead of JSON for  (rate limit or server issue): Error: <!DOCTYPE HTML> page"},
        {"listing that is no JSON", fault(listing, HubFault::withStatus(200, "not json")), "hub",
         Error::Kind::invalidResponse, "Received an invalid response from Hugging Face."},
        {"listing with a size beyond any number",
         fault(listing, HubFault::withStatus(200, R"([{"path":"a","type":"file","size":1e309}])")), "hub",
         Error::Kind::invalidResponse, "Received an invalid response from Hugging Face."},
        {"listing nested 300,000 levels deep",
         fault(listing, HubFault::withStatus(200, std::string(300000, '[') + std::string(300000, ']'))), "hub",
         Error::Kind::invalidResponse, "Received an invalid response from Hugging Face."},
        {"listing answered 404 with an object",
         fault(listing, HubFault::withStatus(404, R"({"error":"Repository not found"})", "application/json")), "hub",
         Error::Kind::invalidResponse, "Received an invalid response from Hugging Face."},
        {"listing of scalars", fault(listing, HubFault::withStatus(200, "[1,2]")), "hub", Error::Kind::invalidResponse,
         "Received an invalid response from Hugging Face."},
        {"file 429", fault(LocalHub::filePath(repo, modelFile), HubFault::withStatus(429)), "hub",
         Error::Kind::rateLimited, "Hugging Face rate limit encountered: Rate limited while downloading " + modelFile},
        {"file 404", fault(LocalHub::filePath(repo, modelFile), HubFault::withStatus(404)), "hub",
         Error::Kind::downloadFailed,
         "Failed to download " + modelFile + ": The operation couldn't be completed. (HTTP error 404.)"},
        {"required model absent from the hub",
         [](HubTest& test) {
             test.hub.removeFile(remotePath(Repo::vad), kVadModel + "/coremldata.bin");
             test.hub.removeFile(remotePath(Repo::vad), kVadModel + "/model.pt");
         },
         "hub", Error::Kind::modelNotFound, "Model file not found: " + kVadModel},
        {"truncated body", fault(LocalHub::filePath(repo, modelFile), HubFault::truncated(5)), "net", std::nullopt, ""},
        {"checksum mismatch",
         [](HubTest& test) {
             test.publish(Repo::vad, kVadModel + "/model.pt", "tampered", listedChecksum(std::string(64, 'a')));
         },
         "hub", Error::Kind::downloadFailed, "Failed to download " + modelFile + ": The download of ..."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hub.clearFaults();
        publishModel(Repo::vad, kVadModel);
        publish(Repo::vad, "config.json", "{}");
        fs::remove_all(cacheFolder(Repo::vad));
        row.setUp(*this);
        const Failure failure = failureOf([&] { download(Repo::vad); });
        EXPECT_EQ(failure.type, row.type) << failure.text;
        EXPECT_EQ(failure.hubKind, row.kind);
        if (row.text.ends_with("...")) {
            EXPECT_TRUE(failure.text.starts_with(row.text.substr(0, row.text.size() - 3))) << failure.text;
        } else if (!row.text.empty()) {
            EXPECT_EQ(failure.text, row.text);
        }
        EXPECT_FALSE(fs::exists(cacheFolder(Repo::vad) / modelFile));
    }
}

TEST_F(HubTest, OnlyFilesOfTheListedSizeAndChecksumReachTheCache) {
    const std::string file = kVadModel + "/model.pt";
    const std::string content(100, 'w');
    const auto withFault = [](HubFault fault) { return std::optional<HubFault>(std::move(fault)); };
    HubFileOptions emptyWithChecksum = listedSize(0);
    HubFileOptions emptyWithWrongChecksum = listedSize(0);
    emptyWithWrongChecksum.sha256 = std::string(64, 'a');
    HubFileOptions tooSmallWithoutChecksum = listedSize(10);
    tooSmallWithoutChecksum.withChecksum = false;
    struct Row {
        std::string name;
        std::string served;
        HubFileOptions options;
        std::optional<HubFault> fault;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"listed size", content, {}, std::nullopt, true},
        {"cut at 50 of 100 without a length or checksum", content, withoutChecksum(),
         withFault(HubFault::truncatedWithoutLength(50)), false},
        {"larger than listed", std::string(3 * 1024 * 1024, 'w'), listedSize(100), std::nullopt, false},
        {"larger than listed without a length or checksum", content, tooSmallWithoutChecksum,
         withFault(HubFault::truncatedWithoutLength(1000)), false},
        {"listed empty with a checksum", content, emptyWithChecksum, std::nullopt, true},
        {"listed empty with a checksum of other bytes", content, emptyWithWrongChecksum, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        hub.clearFaults();
        fs::remove_all(cacheFolder(Repo::vad));
        publish(Repo::vad, kVadModel + "/coremldata.bin", "{}");
        publish(Repo::vad, file, row.served, row.options);
        if (row.fault) hub.addFault(LocalHub::filePath(remotePath(Repo::vad), file), *row.fault);
        const Failure failure = failureOf([&] { download(Repo::vad); });
        if (row.accepted) {
            EXPECT_EQ(failure.type, "none") << failure.text;
            EXPECT_EQ(hubtest::readFile(cacheFolder(Repo::vad) / file), row.served);
        } else {
            EXPECT_EQ(failure.hubKind, Error::Kind::downloadFailed) << failure.text;
            EXPECT_FALSE(fs::exists(cacheFolder(Repo::vad) / file));
        }
    }
}

TEST_F(HubTest, LocalFailuresPassThroughAsTheyAre) {
    {
        ScopedEnvironment broken("REGISTRY_URL", "not a registry");
        EXPECT_EQ(failureOf([&] { download(Repo::vad); }).type, "registry");
    }
    {
        const testsupport::ClosedPort closedPort;
        ScopedEnvironment closed("REGISTRY_URL", "http://127.0.0.1:" + std::to_string(closedPort.port()));
        EXPECT_EQ(failureOf([&] { download(Repo::vad); }).type, "net");
    }
    {
        ScopedEnvironment insecure("REGISTRY_URL", "http://hub.example");
        const auto failure = failureOf([&] { download(Repo::vad); });
        EXPECT_EQ(failure.type, "net");
        EXPECT_NE(failure.text.find("loopback"), std::string::npos);
    }
    hubtest::writeFile(models.path() / "occupied", "a file where a folder should be");
    const auto failure =
        failureOf([&] { DownloadUtils::downloadRepo(Repo::vad, models.path() / "occupied" / "models", std::nullopt); });
    EXPECT_EQ(failure.type, "file");
}

TEST_F(HubTest, ListingPathsThatLeaveTheRepositoryAreRefusedBeforeAnyWrite) {
    publishModel(Repo::vad, kVadModel);
    const std::string listing = LocalHub::listingPath(remotePath(Repo::vad));
    for (const std::string& path :
         std::vector<std::string>{"../escape.json", "/etc/escape.json", kVadModel + "/./x.json", kVadModel + "//x.json",
                                  kVadModel + "/../../escape.json", std::string(".")}) {
        SCOPED_TRACE(path);
        hub.clearFaults();
        fs::remove_all(models.path());
        fs::create_directories(models.path());
        nlohmann::json body = nlohmann::json::array();
        body.push_back({{"type", "file"}, {"path", "config.json"}, {"size", 2}});
        body.push_back({{"type", "file"}, {"path", path}, {"size", 3}});
        hub.addFault(listing, HubFault::withStatus(200, body.dump(), "application/json"));
        const auto failure = failureOf([&] { download(Repo::vad); });
        EXPECT_EQ(failure.hubKind, Error::Kind::invalidResponse) << failure.text;
        EXPECT_TRUE(hubtest::filesBelow(models.path()).empty());
        EXPECT_FALSE(fs::exists(models.path().parent_path() / "escape.json"));
    }

    // A folder that lists itself is not followed for ever.
    hub.clearFaults();
    hub.addFault(LocalHub::listingPath(remotePath(Repo::vad), kVadModel),
                 HubFault::withStatus(200, nlohmann::json::array({{{"type", "directory"}, {"path", kVadModel}}}).dump(),
                                      "application/json"));
    EXPECT_EQ(failureOf([&] { download(Repo::vad); }).hubKind, Error::Kind::invalidResponse);
}

TEST_F(HubTest, SymbolicLinkInTheCacheCannotRedirectWrites) {
    publishModel(Repo::vad, kVadModel);
    ScratchFolder elsewhere;
    fs::create_directories(cacheFolder(Repo::vad));
    fs::create_directory_symlink(elsewhere.path(), cacheFolder(Repo::vad) / kVadModel);
    const auto failure = failureOf([&] { download(Repo::vad); });
    EXPECT_EQ(failure.hubKind, Error::Kind::invalidResponse) << failure.text;
    EXPECT_TRUE(hubtest::filesBelow(elsewhere.path()).empty());
}

TEST_F(HubTest, TokenVariablesAreReadInOrderAndSentAsBearer) {
    publishModel(Repo::vad, kVadModel);
    struct Case {
        std::optional<std::string> hf, hub, api;
        std::optional<std::string> header;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", "second", "third", "Bearer"},
        {std::nullopt, "second", "third", "Bearer second"},
        {std::nullopt, std::nullopt, "third", "Bearer third"},
    };
    for (const auto& c : cases) {
        ScopedEnvironment hf("HF_TOKEN", c.hf);
        ScopedEnvironment hubToken("HUGGING_FACE_HUB_TOKEN", c.hub);
        ScopedEnvironment api("HUGGINGFACEHUB_API_TOKEN", c.api);
        fs::remove_all(models.path() / folderName(Repo::vad));
        hub.clearRequests();
        download(Repo::vad);
        ASSERT_FALSE(hub.requests().empty());
        for (const auto& request : hub.requests()) {
            auto header = request.header("Authorization");
            if (header) header = header->substr(0, header->find_last_not_of(' ') + 1);
            EXPECT_EQ(header, c.header) << request.path;
        }
    }
}

TEST_F(HubTest, StopTokenCancelsADownloadWithoutAPartialFile) {
    publishModel(Repo::vad, kVadModel);
    publish(Repo::vad, kVadModel + "/weights.bin", std::string(1024 * 1024, 'w'));
    const std::string weights = LocalHub::filePath(remotePath(Repo::vad), kVadModel + "/weights.bin");
    hub.addFault(weights, HubFault::slow(std::chrono::milliseconds(300)));
    std::stop_source stop;
    // Stopped while the weights are on their way, not before they were asked for.
    std::jthread canceller([&](std::stop_token ending) {
        hubtest::waitForRequest(hub, weights, ending);
        stop.request_stop();
    });
    const auto failure =
        failureOf([&] { DownloadUtils::downloadRepo(Repo::vad, models.path(), std::nullopt, {}, stop.get_token()); });
    EXPECT_EQ(failure.type, "cancelled");
    const auto files = hubtest::filesBelow(cacheFolder(Repo::vad));
    for (const auto& file : files) EXPECT_EQ(file.find("weights"), std::string::npos) << file;
    for (const auto& file : files) EXPECT_EQ(file.find(".partial"), std::string::npos) << file;
}

TEST_F(HubTest, SubdirectoryDownloadKeepsWholeHubPaths) {
    const std::string folder(ModelNames::PocketTTS::mimiEncoderFile);
    for (int i = 0; i < 6; ++i) publish(Repo::pocketTts, folder + "/part" + std::to_string(i) + ".bin", "p");
    publish(Repo::pocketTts, folder + "/weights/w.bin", "w");
    publish(Repo::pocketTts, folder + "/empty.bin", "", withoutChecksum());
    publish(Repo::pocketTts, "flow_decoder.mlmodelc/coremldata.bin", "not asked for");
    ScratchFolder destination;

    DownloadUtils::downloadSubdirectory(Repo::pocketTts, folder, destination.path());

    const auto files = hubtest::filesBelow(destination.path());
    EXPECT_EQ(files.size(), 8u);
    EXPECT_TRUE(files.contains(folder + "/weights/w.bin"));
    EXPECT_TRUE(files.contains(folder + "/empty.bin"));
    EXPECT_EQ(fileRequests().size(), 7u);
    EXPECT_EQ(listingRequests().front(), LocalHub::listingPath(remotePath(Repo::pocketTts), folder));

    hub.clearRequests();
    DownloadUtils::downloadSubdirectory(Repo::pocketTts, folder, destination.path());
    EXPECT_TRUE(fileRequests().empty());

    hub.addFault(LocalHub::listingPath(remotePath(Repo::pocketTts), folder), HubFault::withStatus(503));
    EXPECT_EQ(failureOf([&] { DownloadUtils::downloadSubdirectory(Repo::pocketTts, folder, destination.path()); }).text,
              "Hugging Face rate limit encountered: Rate limited while listing files in " + folder);
}

TEST_F(HubTest, HubPathsWithBlanksArePercentEncoded) {
    const std::string stem = ModelNames::LSEEND::stem(ModelNames::LSEEND::Variant::dihard3);
    publishModel(Repo::lseend, stem + ".mlmodelc");
    publish(Repo::lseend, stem + ".json", "{}");
    download(Repo::lseend, stem);
    EXPECT_TRUE(fs::exists(cacheFolder(Repo::lseend) / "DIHARD III" / "ls_eend_dih3_step.mlmodelc" / "model.pt"));
    EXPECT_TRUE(fs::exists(cacheFolder(Repo::lseend) / "DIHARD III" / "ls_eend_dih3_step.json"));
}

TEST_F(HubTest, FetchRetriesWithExponentialBackOff) {
    const std::string path = "voices/af.bin";
    publish(Repo::kokoro, path, "voice");
    const std::string url = ModelRegistry::resolveModel(remotePath(Repo::kokoro), path);
    const std::string hubPath = LocalHub::filePath(remotePath(Repo::kokoro), path);

    hub.addFault(hubPath, HubFault::withStatus(503));
    testsupport::CapturedOutput busyOutput(testsupport::CapturedOutput::Stream::standardError);
    const auto busy = failureOf([&] { DownloadUtils::fetchHuggingFaceFile(url, "voice af", 3, 0.05); });
    const std::string log = busyOutput.release();
    EXPECT_EQ(busy.text, "Hugging Face rate limit encountered: HTTP 503");
    EXPECT_EQ(hub.requestCount(), 3u);
    EXPECT_NE(log.find("Download attempt 1 for voice af failed: Hugging Face rate limit encountered: HTTP 503. "
                       "Retrying in 0.1s."),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Download attempt 2 for voice af failed: Hugging Face rate limit encountered: HTTP 503. "
                       "Retrying in 0.1s."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Download attempt 3"), std::string::npos);

    hub.clearFaults();
    hub.clearRequests();
    hub.addFault(hubPath, HubFault::withStatus(404));
    testsupport::CapturedOutput notFoundOutput(testsupport::CapturedOutput::Stream::standardError);
    EXPECT_EQ(failureOf([&] { DownloadUtils::fetchHuggingFaceFile(url, "voice af", 1, 5); }).hubKind,
              Error::Kind::invalidResponse);
    EXPECT_TRUE(notFoundOutput.release().empty());
    EXPECT_EQ(hub.requestCount(), 1u);

    hub.clearFaults();
    hub.addFault(hubPath, [] {
        auto fault = HubFault::withStatus(429);
        fault.times = 1;
        return fault;
    }());
    testsupport::CapturedOutput retriedOutput(testsupport::CapturedOutput::Stream::standardError);
    EXPECT_EQ(DownloadUtils::fetchHuggingFaceFile(url, "voice af", 2, 0), "voice");
    retriedOutput.release();

    EXPECT_EQ(failureOf([&] { DownloadUtils::fetchHuggingFaceFile(url, "voice af", 0, 1); }).type, "other");
    EXPECT_EQ(failureOf([&] { DownloadUtils::fetchHuggingFaceFile(url, "voice af", 2, -1); }).type, "other");

    const auto response = DownloadUtils::fetchWithAuth(ModelRegistry::resolveModel(remotePath(Repo::kokoro), "none"));
    EXPECT_EQ(response.statusCode, 404);
}

TEST_F(HubTest, BackOffWaitEndsWhenCancelled) {
    publish(Repo::kokoro, "v.bin", "voice");
    const std::string file = LocalHub::filePath(remotePath(Repo::kokoro), "v.bin");
    hub.addFault(file, HubFault::withStatus(503));
    std::stop_source stop;
    // Stopped once the first attempt was asked for, however long a busy
    // machine took over it: the stop finds the fetch in its back-off.
    std::jthread canceller([&](std::stop_token ending) {
        hubtest::waitForRequest(hub, file, ending);
        stop.request_stop();
    });
    testsupport::CapturedOutput standardError(testsupport::CapturedOutput::Stream::standardError);
    constexpr std::chrono::seconds backOff(30);
    const auto started = std::chrono::steady_clock::now();
    const auto failure = failureOf([&] {
        DownloadUtils::fetchHuggingFaceFile(ModelRegistry::resolveModel(remotePath(Repo::kokoro), "v.bin"), "v", 5,
                                            static_cast<double>(backOff.count()), stop.get_token());
    });
    standardError.release();
    EXPECT_EQ(failure.type, "cancelled");
    EXPECT_LT(std::chrono::steady_clock::now() - started, backOff) << "the back-off was waited out";
    EXPECT_EQ(hub.requestCount(), 1u);
}

TEST_F(HubTest, ClearingRemovesCacheFolders) {
    ScratchFolder home;
    ScopedEnvironment homeVariable("HOME", home.path().string());
    ScopedEnvironment data("XDG_DATA_HOME", (home.path() / "data").string());
    hubtest::writeFile(models.path() / folderName(Repo::parakeetEou160) / "vocab.json", "{}");
    hubtest::writeFile(models.path() / folderName(Repo::parakeetEou320) / "vocab.json", "{}");
    DownloadUtils::clearModelCache(Repo::parakeetEou160, models.path());
    DownloadUtils::clearModelCache(Repo::kokoro, models.path());  // never downloaded: nothing happens
    EXPECT_FALSE(fs::exists(models.path() / folderName(Repo::parakeetEou160)));
    EXPECT_TRUE(fs::exists(models.path() / folderName(Repo::parakeetEou320)));

    hubtest::writeFile(home.path() / "data/Sonavex/Models/kokoro/a.json", "{}");
    hubtest::writeFile(home.path() / ".cache/sonavex/Models/kokoro/a.json", "{}");
    hubtest::writeFile(home.path() / ".cache/sonavex/keep.json", "{}");
    DownloadUtils::clearAllModelCaches();
    EXPECT_FALSE(fs::exists(home.path() / "data/Sonavex/Models"));
    EXPECT_FALSE(fs::exists(home.path() / ".cache/sonavex/Models"));
    EXPECT_TRUE(fs::exists(home.path() / ".cache/sonavex/keep.json"));
    DownloadUtils::clearAllModelCaches();  // neither folder exists now
}

TEST_F(HubTest, FileRedirectedToAnotherHostCarriesNoToken) {
    LocalHub storage;
    storage.addFile("cdn/objects", "model.pt", "program of " + kVadModel);
    publishModel(Repo::vad, kVadModel);
    hub.addFault(LocalHub::filePath(remotePath(Repo::vad), kVadModel + "/model.pt"),
                 HubFault::redirect(storage.baseURL() + LocalHub::filePath("cdn/objects", "model.pt")));
    ScopedEnvironment token("HF_TOKEN", "hf_secret");
    download(Repo::vad);
    EXPECT_EQ(hubtest::readFile(cacheFolder(Repo::vad) / kVadModel / "model.pt"), "program of " + kVadModel);
    ASSERT_EQ(storage.requests().size(), 1u);
    EXPECT_FALSE(storage.requests()[0].header("Authorization").has_value());
    EXPECT_EQ(hub.requests().back().header("Authorization"), "Bearer hf_secret");
}

TEST(DownloadSession, UsesTheProxiesOfThePackageVariables) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The session reads the variables once per process: try it in a child.
    EXPECT_EXIT(
        {
            LocalHub proxy;
            proxy.server().Get(".*", [](const httplib::Request&, httplib::Response& response) {
                response.set_content("through the proxy", "text/plain");
            });
            const std::string address = "http://user:pw@127.0.0.1:" + std::to_string(proxy.port());
            ::setenv("http_proxy", address.c_str(), 1);
            ::setenv("https_proxy", address.c_str(), 1);
            const auto response = DownloadUtils::fetchWithAuth("http://127.0.0.1:9/Talvenor/x/resolve/main/a.json");
            const bool viaProxy = response.body == "through the proxy" && proxy.requests().size() == 1 &&
                                  !proxy.requests()[0].header("Proxy-Authorization").has_value();
            std::exit(viaProxy ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}
