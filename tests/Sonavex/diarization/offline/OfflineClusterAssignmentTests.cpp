// Training selection, centroids, cosine assignment, the per-window table and
// the JSON export of the offline diarizer's embeddings.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Sonavex/diarization/offline/OfflineClusterAssignment.h"
#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/support/ScratchFolder.h"

namespace {

namespace fs = std::filesystem;
using sonavex::ExportPayload;
using sonavex::OfflineClusterAssignment;
using sonavex::OfflineDiarizationError;
using sonavex::TimedEmbedding;
using sonavex::VBxOutput;
using Vectors = OfflineClusterAssignment::Vectors;

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

TimedEmbedding timedEmbedding(std::int64_t chunk, std::int64_t speaker, std::vector<float> values = {}) {
    TimedEmbedding embedding;
    embedding.chunkIndex = chunk;
    embedding.speakerIndex = speaker;
    embedding.embedding256 = std::move(values);
    return embedding;
}

// Ten embeddings whose values cover the awkward corners of both widths:
// subnormals, the extremes, negative zero and values with long expansions.
std::vector<TimedEmbedding> exportableEmbeddings(std::size_t count = 10) {
    const float floatCorners[] = {
        0.1f,        -0.0f,    1e-45f, std::numeric_limits<float>::max(), std::numeric_limits<float>::min(),
        16777217.0f, 3.4e-39f, -2.5f};
    const double doubleCorners[] = {0.1, -0.0, 5e-324, std::numeric_limits<double>::max(), 1.0 / 3.0, -1e300};
    std::vector<TimedEmbedding> embeddings;
    for (std::size_t i = 0; i < count; ++i) {
        TimedEmbedding embedding;
        embedding.chunkIndex = static_cast<std::int64_t>(i / 3);
        embedding.speakerIndex = static_cast<std::int64_t>(i % 3);
        embedding.startFrame = static_cast<std::int64_t>(i) * 7;
        embedding.endFrame = embedding.startFrame + 588;
        embedding.startTime = 2.0 * static_cast<double>(i) + 0.1;
        embedding.endTime = embedding.startTime + 9.983050847457627;
        embedding.frameWeights = {1.0f, 0.5f};
        for (std::size_t k = 0; k < 256; ++k)
            embedding.embedding256.push_back(k < 8 ? floatCorners[k] : std::sin(static_cast<float>(i * 256 + k)));
        for (std::size_t k = 0; k < 128; ++k)
            embedding.rho128.push_back(k < 6 ? doubleCorners[k] : std::cos(static_cast<double>(i * 128 + k)) / 7.0);
        embeddings.push_back(std::move(embedding));
    }
    return embeddings;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

class OfflineEmbeddingExport : public ::testing::Test {
protected:
    // Every file in the folder, for checking that nothing was left beside the export.
    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder_)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::ScratchFolder scratch_{"wrenly-export"};
    const fs::path folder_ = scratch_.path();
    sonavex::AppLogger logger_{"OfflineDiarizer"};
};

}  // namespace

TEST(OfflineClusterAssignment, SelectsOnlyWhollyFiniteEmbeddingsUnlessNoneIs) {
    const float nanf = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<std::vector<float>> values;
        std::vector<std::vector<double>> rho;  // one per embedding when not empty
        std::vector<std::size_t> expected;
    };
    const Case cases[] = {
        {{{1, 2}, {1, nanf}, {3, 4}}, {}, {0, 2}},
        {{{nanf, 0}, {0, nanf}, {inf, 0}}, {}, {0, 1, 2}},
        {{{1, 2}, {-inf, 0}}, {}, {0}},
        {{}, {}, {}},
        {{{1, 2}, {3, 4}, {5, 6}}, {{1}, {nan}, {2}}, {0, 2}},
        {{{1, 2}, {3, 4}}, {{-inf, 0}, {0, 1}}, {1}},
        {{{1, nanf}, {3, 4}}, {{0, 1}, {inf, 1}}, {0, 1}},
    };
    for (const Case& c : cases) {
        std::vector<TimedEmbedding> embeddings;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            embeddings.push_back(timedEmbedding(0, 0, c.values[i]));
            if (!c.rho.empty()) embeddings.back().rho128 = c.rho[i];
        }
        EXPECT_EQ(OfflineClusterAssignment::selectTrainingEmbeddings(embeddings), c.expected);
    }
}

TEST(OfflineClusterAssignment, AdjustedCentroidsWinOverResponsibilities) {
    const Vectors training = {{1, 0}, {0, 1}};
    const Vectors kmeans = {{5, 5}, {-5, 5}};
    const VBxOutput output({{1, 0}, {0, 1}}, {0.5, 0.5}, {{0, 1}}, kmeans, 2, {}, /*wasAdjusted=*/true);
    EXPECT_EQ(OfflineClusterAssignment::computeCentroids(training, output, {0, 0}), kmeans);
}

TEST(OfflineClusterAssignment, WeighsTrainingVectorsByResponsibilityOfEachActiveCluster) {
    const Vectors training = {{2, 0}, {0, 4}, {6, 6}};
    // Cluster 1's weight is below the cut-off: it gives no centroid although
    // its responsibilities are the largest.
    const VBxOutput output({{0.5, 0.9, 0.0}, {0.5, 0.9, 1.0}, {0.0, 0.9, 1.0}}, {0.6, 0.00000005, 0.4}, {}, {}, 3, {});
    const Vectors centroids = OfflineClusterAssignment::computeCentroids(training, output, {0, 0, 0});
    EXPECT_EQ(centroids, (Vectors{{1, 2}, {3, 5}}));
}

TEST(OfflineClusterAssignment, ActiveClusterWithoutResponsibilityGivesZeroCentroid) {
    const Vectors training(3, std::vector<double>(256, 1.0));
    const VBxOutput output({{1, 0}, {1, 0}, {1, 0}}, {0.5, 0.5}, {}, {}, 2, {});
    const Vectors centroids = OfflineClusterAssignment::computeCentroids(training, output, {0, 0, 0});
    ASSERT_EQ(centroids.size(), 2u);
    EXPECT_EQ(centroids[0], std::vector<double>(256, 1.0));
    EXPECT_EQ(centroids[1], std::vector<double>(256, 0.0));
}

TEST(OfflineClusterAssignment, FallsBackToLabelMeansInLabelOrder) {
    const Vectors training = {{1, 1}, {4, 8}, {3, 5}};
    // No responsibilities, or no cluster weighty enough: the labels decide.
    const VBxOutput withoutGamma({}, {}, {{3, 1, 3}}, {}, 2, {});
    const VBxOutput noActiveCluster({{1}, {1}, {1}}, {notANumber}, {}, {}, 1, {});
    for (const VBxOutput& output : {withoutGamma, noActiveCluster}) {
        EXPECT_EQ(OfflineClusterAssignment::computeCentroids(training, output, {3, 1, 3}), (Vectors{{4, 8}, {2, 3}}));
    }
    EXPECT_TRUE(OfflineClusterAssignment::computeCentroids(training, withoutGamma, {3, 1}).empty());
    EXPECT_TRUE(OfflineClusterAssignment::computeCentroids({}, withoutGamma, {}).empty());
    EXPECT_EQ(OfflineClusterAssignment::computeFallbackCentroids(training), (Vectors{{8 * (1.0 / 3), 14 * (1.0 / 3)}}));
    EXPECT_TRUE(OfflineClusterAssignment::computeFallbackCentroids({}).empty());
}

TEST(OfflineClusterAssignment, RefusesVectorsOfUnequalLength) {
    const Vectors ragged = {{1, 2}, {1, 2, 3}};
    const VBxOutput gamma({{1}, {1}}, {1.0}, {}, {}, 1, {});
    const VBxOutput labelsOnly;
    const std::function<void()> calls[] = {
        [&] {
            (void)OfflineClusterAssignment::computeCentroids(ragged, gamma, {0, 0});
        },
        [&] {
            (void)OfflineClusterAssignment::computeCentroids(ragged, labelsOnly, {0, 0});
        },
        [&] {
            (void)OfflineClusterAssignment::computeCentroidsFromClusters(ragged, {0, 1});
        },
        [&] { (void)OfflineClusterAssignment::computeFallbackCentroids(ragged); },
    };
    for (const auto& call : calls) {
        try {
            call();
            ADD_FAILURE() << "vectors of unequal length were accepted";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::processingFailed);
            EXPECT_EQ(std::string(error.what()), "Processing failed: embedding 1 has 3 values where the first has 2");
        }
    }
}

TEST(OfflineClusterAssignment, AssignsNearestCentroidByCosine) {
    const Vectors centroids = {{1, 0}, {0, 1}, {1, 1}};
    struct Case {
        std::vector<double> vector;
        std::int64_t expected;
    };
    // Nearest plainly; a zero vector (scores 0 everywhere), a NaN (never
    // wins), all scores negative (the best of them), another length (scores
    // 0 against every centroid).
    const Case cases[] = {
        {{10, 1}, 0}, {{-1, 7}, 1}, {{3, 3.1}, 2}, {{0, 0}, 0}, {{notANumber, 1}, 0}, {{-1, -1}, 0}, {{1, 2, 3}, 0},
    };
    Vectors vectors;
    std::vector<std::int64_t> expected;
    for (const Case& c : cases) {
        vectors.push_back(c.vector);
        expected.push_back(c.expected);
    }
    EXPECT_EQ(OfflineClusterAssignment::assignEmbeddings(vectors, centroids), expected);
    EXPECT_EQ(OfflineClusterAssignment::assignEmbeddings(vectors, {}), std::vector<std::int64_t>(vectors.size(), 0));
    EXPECT_TRUE(OfflineClusterAssignment::assignEmbeddings({}, centroids).empty());
}

TEST(OfflineClusterAssignment, EquallySimilarCentroidsGoToTheLowerIndex) {
    // Both centroids are the same direction at different lengths, so they
    // tie exactly after normalisation; and a mirrored pair ties as well.
    EXPECT_EQ(OfflineClusterAssignment::assignEmbeddings({{1, 2}}, {{-1, 0}, {2, 4}, {1, 2}}),
              (std::vector<std::int64_t>{1}));
    EXPECT_EQ(OfflineClusterAssignment::assignEmbeddings({{1, 0}}, {{0, 1}, {1, 1}, {1, -1}}),
              (std::vector<std::int64_t>{1}));
}

TEST(OfflineClusterAssignment, ChunkTableHoldsAssignmentsWhereInRangeAndMinusTwoElsewhere) {
    sonavex::SegmentationOutput segmentation;
    segmentation.numChunks = 2;
    segmentation.numSpeakers = 3;
    const std::vector<TimedEmbedding> embeddings = {
        timedEmbedding(0, 1), timedEmbedding(1, 0), timedEmbedding(1, 0),   // overwrites the one before
        timedEmbedding(2, 0), timedEmbedding(1, 3), timedEmbedding(-1, 0),  // window or speaker out of range
        timedEmbedding(1, 2), timedEmbedding(1, 1),                         // assignment out of range, -1
        timedEmbedding(0, 0),                                               // no assignment at all
    };
    const std::vector<std::int64_t> assignments = {1, 0, 2, 1, 1, 1, 3, -1};
    EXPECT_EQ(OfflineClusterAssignment::buildChunkAssignments(segmentation, embeddings, assignments, 3),
              (std::vector<std::vector<std::int64_t>>{{-2, 1, -2}, {2, -2, -2}}));
}

TEST_F(OfflineEmbeddingExport, ExportReadsBackRecordForRecordBitForBit) {
    const auto embeddings = exportableEmbeddings();
    const std::vector<std::int64_t> assignments = {0, 1, 1, 0, 2, 2, 1, 0, 1};  // one short
    const fs::path path = folder_ / "embeddings.json";
    LogCapture log("OfflineDiarizer");
    OfflineClusterAssignment::exportEmbeddings(embeddings, assignments, path, logger_);

    EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{{"OfflineDiarizer", AppLogger::Level::info,
                                                           "Exported 10 embeddings to " + path.string()}}));
    EXPECT_EQ(folderContents(), std::vector<std::string>{"embeddings.json"});
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    const std::string text = readFile(path);
    EXPECT_EQ(text.find_first_of(" \n\t"), std::string::npos) << "no indentation or line breaks";
    // Keys in field order; 32-bit values with their own shortest digits.
    EXPECT_TRUE(text.starts_with(R"([{"chunkIndex":0,"speakerIndex":0,"startFrame":0,"endFrame":588,"startTime":0.1,)"
                                 R"("endTime":)"))
        << text.substr(0, 200);
    EXPECT_NE(text.find(R"(,"embedding256":[0.1,-0.0,1e-45,3.4028235e+38,)"), std::string::npos);
    EXPECT_NE(text.find(R"(],"rho128":[0.1,-0.0,5e-324,1.7976931348623157e+308,0.3333333333333333,-1e+300,)"),
              std::string::npos);
    EXPECT_NE(text.find(R"(],"cluster":0},{"chunkIndex":0,"speakerIndex":1,)"), std::string::npos);

    const nlohmann::json json = nlohmann::json::parse(text);
    ASSERT_EQ(json.size(), embeddings.size());
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const auto read = json[i].get<ExportPayload>();
        const TimedEmbedding& written = embeddings[i];
        EXPECT_EQ(json[i].size(), 9u);
        EXPECT_EQ(read.chunkIndex, written.chunkIndex);
        EXPECT_EQ(read.speakerIndex, written.speakerIndex);
        EXPECT_EQ(read.startFrame, written.startFrame);
        EXPECT_EQ(read.endFrame, written.endFrame);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read.startTime), std::bit_cast<std::uint64_t>(written.startTime));
        EXPECT_EQ(std::bit_cast<std::uint64_t>(read.endTime), std::bit_cast<std::uint64_t>(written.endTime));
        ASSERT_EQ(read.embedding256.size(), 256u);
        ASSERT_EQ(read.rho128.size(), 128u);
        for (std::size_t k = 0; k < 256; ++k)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(read.embedding256[k]),
                      std::bit_cast<std::uint32_t>(written.embedding256[k]))
                << "record " << i << " value " << k;
        for (std::size_t k = 0; k < 128; ++k)
            ASSERT_EQ(std::bit_cast<std::uint64_t>(read.rho128[k]), std::bit_cast<std::uint64_t>(written.rho128[k]))
                << "record " << i << " value " << k;
        EXPECT_EQ(read.cluster, i < assignments.size() ? assignments[i] : -1);
    }
}

TEST_F(OfflineEmbeddingExport, ExportOfTenAssignedEmbeddingsLogsThePathAndKeepsClustersInRange) {
    // A relative path is taken from the current directory.
    const fs::path previous = fs::current_path();
    fs::current_path(folder_);
    const auto embeddings = exportableEmbeddings();
    Vectors features;
    for (const auto& embedding : embeddings)
        features.emplace_back(embedding.embedding256.begin(), embedding.embedding256.end());
    const Vectors centroids =
        OfflineClusterAssignment::computeCentroidsFromClusters(features, {0, 1, 2, 0, 1, 2, 0, 1, 2, 0});
    LogCapture log("OfflineDiarizer");
    OfflineClusterAssignment::exportEmbeddings(
        embeddings, OfflineClusterAssignment::assignEmbeddings(features, centroids), "export.json", logger_);
    fs::current_path(previous);

    EXPECT_TRUE(log.contains(AppLogger::Level::info, "Exported 10 embeddings to export.json"));
    const nlohmann::json json = nlohmann::json::parse(readFile(folder_ / "export.json"));
    ASSERT_EQ(json.size(), 10u);
    for (const auto& record : json) {
        EXPECT_GE(record.at("cluster").get<std::int64_t>(), 0);
        EXPECT_LT(record.at("cluster").get<std::int64_t>(), static_cast<std::int64_t>(centroids.size()));
    }
}

TEST_F(OfflineEmbeddingExport, MissingFolderFailsWithTheFileSystemsError) {
    const fs::path path = folder_ / "absent" / "embeddings.json";
    LogCapture log("OfflineDiarizer");
    try {
        OfflineClusterAssignment::exportEmbeddings(exportableEmbeddings(1), {0}, path, logger_);
        FAIL() << "the export claimed success";
    } catch (const fs::filesystem_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(error.path1(), path);
    }
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(folderContents().empty());
}

TEST_F(OfflineEmbeddingExport, UnencodableRecordFailsAndLeavesThePreviousExportAlone) {
    const fs::path path = folder_ / "embeddings.json";
    const std::string previous = "[{\"an\":\"earlier export\"}]";
    std::ofstream(path, std::ios::binary) << previous;

    struct Case {
        const char* name;
        std::function<void(TimedEmbedding&)> spoil;
        std::string field;
    };
    const Case cases[] = {
        {"NaN embedding value", [](TimedEmbedding& e) { e.embedding256[17] = std::nanf(""); }, "embedding256"},
        {"infinite projection", [](TimedEmbedding& e) { e.rho128[3] = -HUGE_VAL; }, "rho128"},
        {"infinite end time", [](TimedEmbedding& e) { e.endTime = HUGE_VAL; }, "endTime"},
    };
    for (const Case& c : cases) {
        auto embeddings = exportableEmbeddings(4);
        c.spoil(embeddings[2]);
        try {
            OfflineClusterAssignment::exportEmbeddings(embeddings, {0, 0, 0, 0}, path, logger_);
            ADD_FAILURE() << c.name << ": the export claimed success";
        } catch (const OfflineDiarizationError& error) {
            EXPECT_EQ(error.kind(), OfflineDiarizationError::Kind::exportFailed) << c.name;
            EXPECT_EQ(std::string(error.what()),
                      "Failed to export data: record 2 (chunk 0, speaker 2) has a value in " + c.field +
                          " that is not a finite number, which JSON cannot encode");
        }
        EXPECT_EQ(readFile(path), previous) << c.name;
        EXPECT_EQ(folderContents(), std::vector<std::string>{"embeddings.json"}) << c.name;
    }
}

TEST_F(OfflineEmbeddingExport, WriteCutShortLeavesThePreviousExportAndNoTemporaryFile) {
    const fs::path path = folder_ / "embeddings.json";
    const std::string previous = "[]";
    std::ofstream(path, std::ios::binary) << previous;

    // The file-size limit is set in a child so that it ends with the child;
    // with SIGXFSZ ignored the oversized write fails with EFBIG instead of
    // killing the process. Root ignores read-only folders, not this limit.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int status = 1;
        try {
            OfflineClusterAssignment::exportEmbeddings(exportableEmbeddings(), {}, path, sonavex::AppLogger("child"));
            status = 2;
        } catch (const fs::filesystem_error& error) {
            status = error.code() == std::errc::file_too_large ? 0 : 3;
        } catch (...) {
            status = 4;
        }
        ::_exit(status);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: success claimed, 3: another error, 4: not a file-system error";
    EXPECT_EQ(readFile(path), previous);
    EXPECT_EQ(folderContents(), std::vector<std::string>{"embeddings.json"});
}
