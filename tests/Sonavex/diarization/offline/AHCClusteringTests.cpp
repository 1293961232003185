#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "Sonavex/diarization/offline/AHCClustering.h"
#include "tests/Sonavex/FastClusterWrapper/BruteForceCentroidLinkage.h"
#include "tests/Sonavex/shared/LogCapture.h"

using sonavex::AHCClustering;

namespace {

constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
using Embeddings = std::vector<std::vector<double>>;
using Labels = std::vector<int>;

// Labels from cutting a linkage the long way: each point belongs to its
// highest ancestor whose merges, the ancestor's own and every one below it,
// are all at or below the threshold (itself when there is none), numbered in
// order of first appearance.
Labels cutFromTheTop(const std::vector<double>& linkage, std::size_t n, double distanceThreshold) {
    std::vector<std::size_t> parent(2 * n - 1, 2 * n - 1);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        parent[static_cast<std::size_t>(linkage[4 * k])] = n + k;
        parent[static_cast<std::size_t>(linkage[4 * k + 1])] = n + k;
    }
    // Every merge raises the highest merge of itself and of all its ancestors.
    std::vector<double> highest(2 * n - 1, 0.0);
    for (std::size_t k = 0; k + 1 < n; ++k) {
        for (std::size_t node = n + k; node < 2 * n - 1; node = parent[node]) {
            highest[node] = std::max(highest[node], linkage[4 * k + 2]);
        }
    }
    std::map<std::size_t, int> numbers;
    Labels labels;
    for (std::size_t point = 0; point < n; ++point) {
        std::size_t cluster = point;
        for (std::size_t node = parent[point]; node < 2 * n - 1; node = parent[node]) {
            if (highest[node] <= distanceThreshold) cluster = node;
        }
        labels.push_back(numbers.try_emplace(cluster, static_cast<int>(numbers.size())).first->second);
    }
    return labels;
}

// `perVoice` embeddings of each of `voices` random 256-value directions,
// interleaved, each its voice's direction plus noise sized so that two
// embeddings of one voice have about `withinVoiceCosine` (different voices
// about 0).
Embeddings separateVoices(std::size_t voices, std::size_t perVoice, double withinVoiceCosine, unsigned seed) {
    constexpr std::size_t dimension = 256;
    std::mt19937_64 random(seed);
    std::normal_distribution<double> unit(0.0, 1.0);
    Embeddings centres(voices, std::vector<double>(dimension));
    for (auto& centre : centres) {
        for (double& v : centre) v = unit(random) / std::sqrt(static_cast<double>(dimension));
    }
    const double noise = std::sqrt((1.0 / withinVoiceCosine - 1.0) / dimension);
    Embeddings embeddings;
    for (std::size_t i = 0; i < voices * perVoice; ++i) {
        std::vector<double> embedding = centres[i % voices];
        for (double& v : embedding) v += noise * unit(random);
        embeddings.push_back(std::move(embedding));
    }
    return embeddings;
}

}  // namespace

TEST(AHCClustering, GroupsEmbeddingsByDirection) {
    const AHCClustering clustering;
    const std::vector<double> a{1.0, 0.0, 0.0};
    const std::vector<double> b{0.0, 1.0, 0.0};
    const std::vector<double> a2{0.99, 0.1, 0.0};
    struct Case {
        const char* name;
        Embeddings embeddings;
        double threshold;
        Labels expected;
    };
    const std::vector<Case> cases{
        {"close pair apart from a third", {a, b, a2}, 0.6, {0, 1, 0}},
        {"same vector at threshold 1", {a, a, a}, 1.0, {0, 0, 0}},
        {"same vector at threshold 0.6", {a, a, a}, 0.6, {0, 0, 0}},
        {"same vector at threshold -1", {a, a, a}, -1.0, {0, 0, 0}},
        {"threshold 1 joins only one direction", {{1.0, 0.0}, {2.0, 0.0}, {1.0, 1e-3}}, 1.0, {0, 0, 1}},
        {"threshold -1 joins opposite directions", {{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}}, -1.0, {0, 0, 0}},
        {"threshold below -1 joins everything", {{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}}, -3.0, {0, 0, 0}},
        {"not-a-number threshold joins everything", {{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}}, notANumber, {0, 0, 0}},
        {"threshold above 1 joins nothing apart", {{1.0, 0.0}, {0.0, 1.0}, {1.0, 0.0}}, 1.5, {0, 1, 0}},
        {"zero vector is one away from a unit vector", {{0.0, 0.0}, {5.0, 0.0}}, 0.5, {0, 0}},
        {"zero vector beyond a tighter threshold", {{0.0, 0.0}, {5.0, 0.0}}, 0.51, {0, 1}},
        {"single embedding", {a}, 0.6, {0}},
        {"no embeddings", {}, 0.6, {}},
        {"empty first embedding", {{}, {1.0}, {2.0, 3.0}}, 0.6, {0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(clustering.cluster(c.embeddings, c.threshold), c.expected) << c.name;
}

TEST(AHCClustering, ThresholdIsTheDistanceBetweenUnitVectorsOfThatCosine) {
    LogCapture log("OfflineAHC");
    const AHCClustering clustering;
    const std::vector<std::pair<double, double>> cases{
        {0.6, std::sqrt(0.8)},
        {0.0, std::sqrt(2.0)},
        {1.0, 0.0},
        {2.0, 0.0},
        {-1.0, 2.0},
        {-3.0, 2.0},
        {notANumber, std::numeric_limits<double>::infinity()},
    };
    for (const auto& [threshold, distance] : cases) {
        const double converted = clustering.convertThresholdToDistance(threshold);
        EXPECT_TRUE(converted == distance || std::abs(converted - distance) < 1e-15) << threshold;
    }
    EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{
                               {"OfflineAHC", AppLogger::Level::debug,
                                "Clustering threshold 2.0 outside cosine range; clamping to [-1, 1]"},
                               {"OfflineAHC", AppLogger::Level::debug,
                                "Clustering threshold -3.0 outside cosine range; clamping to [-1, 1]"},
                           }));

    // Either side of a cosine of 0.6 decides whether two embeddings join.
    for (const double cosine : {0.6 + 1e-9, 0.6 - 1e-9}) {
        const Embeddings pair{{1.0, 0.0}, {cosine, std::sqrt(1.0 - cosine * cosine)}};
        EXPECT_EQ(clustering.cluster(pair, 0.6), (cosine > 0.6 ? Labels{0, 0} : Labels{0, 1})) << cosine;
    }
}

TEST(AHCClustering, NormalisationScalesRowsToUnitLengthAndKeepsZeroRows) {
    EXPECT_THAT(AHCClustering::normalizeFeatures({{0.0, 0.0}, {3.0, 4.0}, {-2.0, 0.0}}, 2),
                testing::Pointwise(testing::DoubleNear(1e-15), std::vector<double>{0.0, 0.0, 0.6, 0.8, -1.0, 0.0}));
}

TEST(AHCClustering, FailuresGiveOneClusterPerEmbeddingWithAnErrorLine) {
    struct Case {
        const char* name;
        Embeddings embeddings;
        std::string message;
    };
    const std::vector<Case> cases{
        {"not a number", {{1.0, 0.0}, {notANumber, 1.0}, {0.0, 1.0}}, "fastcluster failed with status 5"},
        {"infinite value",
         {{1.0, 0.0}, {std::numeric_limits<double>::infinity(), 1.0}, {0.0, 1.0}},
         "fastcluster failed with status 5"},
        {"shorter embedding",
         {{1.0, 0.0}, {1.0}, {0.0, 1.0}},
         "Embedding 1 has 1 values where 2 were expected; clustering skipped"},
        {"longer embedding",
         {{1.0, 0.0}, {1.0, 0.0}, {0.0, 1.0, 1.0}},
         "Embedding 2 has 3 values where 2 were expected; clustering skipped"},
    };
    const AHCClustering clustering;
    for (const Case& c : cases) {
        LogCapture log("OfflineAHC");
        EXPECT_EQ(clustering.cluster(c.embeddings, -1.0), (Labels{0, 1, 2})) << c.name;
        EXPECT_EQ(log.lines(), (std::vector<LogCapture::Line>{{"OfflineAHC", AppLogger::Level::error, c.message}}))
            << c.name;
    }

    // An empty first embedding settles the answer before the rest is read.
    LogCapture log("OfflineAHC");
    EXPECT_EQ(clustering.cluster({{}, {notANumber}, {1.0, 2.0}}, 0.6), (Labels{0, 0, 0}));
    EXPECT_TRUE(log.lines().empty());
}

TEST(AHCClustering, MarksTheClusteringAsAnInterval) {
    std::vector<std::string> lines;
    const AHCClustering clustering{
        AppLogger("OfflineAHC"), platform::Signposter("com.sonavex.diarization", "PointsOfInterest",
                                                      [&](std::string_view, std::string_view, platform::LogLevel,
                                                          std::string_view message) { lines.emplace_back(message); })};
    (void)clustering.cluster({{1.0}, {2.0}}, 0.6);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("Begin Agglomerative Hierarchical Clustering")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("End Agglomerative Hierarchical Clustering")) << lines[1];
}

TEST(AHCClustering, CutTakesWholeSubtreesFromTheRootRightChildFirst) {
    struct Case {
        const char* name;
        std::vector<double> linkage;
        double threshold;
        Labels expected;
    };
    const std::vector<Case> cases{
        {"right child labelled first", {0, 1, 0.5, 2, 2, 3, 5.0, 3}, 1.0, {0, 0, 1}},
        {"child above its parent is split off", {0, 1, 0.9, 2, 2, 3, 0.5, 3}, 0.6, {1, 0, 2}},
        {"child above its parent joins at its own height", {0, 1, 0.9, 2, 2, 3, 0.5, 3}, 0.9, {0, 0, 0}},
        {"tree without inversions cut between its merges", {0, 1, 0.3, 2, 2, 3, 0.5, 3}, 0.4, {0, 0, 1}},
        {"tree without inversions cut above its root", {0, 1, 0.3, 2, 2, 3, 0.5, 3}, 0.5, {0, 0, 0}},
        {"not-a-number height inside keeps the subtree apart", {0, 1, notANumber, 2, 2, 3, 0.5, 3}, 10.0, {1, 0, 2}},
        {"everything above the threshold", {0, 1, 0.5, 2, 2, 3, 5.0, 3}, 0.1, {1, 0, 2}},
        {"not-a-number height is never joined", {0, 1, notANumber, 2, 2, 3, notANumber, 3}, 10.0, {1, 0, 2}},
        // Malformed rows: their points are reached as far as the valid
        // children go, and the rest get labels of their own in point order.
        {"child out of range", {0, 1, 0.5, 2, 2, 99, 5.0, 3}, 1.0, {1, 2, 0}},
        {"negative child", {0, -4, 0.5, 2, 2, 3, 5.0, 3}, 1.0, {0, 2, 1}},
        {"child that is not a number", {notANumber, 1, 0.5, 2, 2, 3, 5.0, 3}, 1.0, {2, 0, 1}},
        {"row naming itself", {3, 3, 0.5, 2, 4, 4, 5.0, 3}, 1.0, {0, 1, 2}},
        {"node shared by two parents", {0, 1, 5.0, 2, 3, 3, 5.0, 3}, 1.0, {1, 0, 2}},
        {"rows missing", {0, 1, 0.5, 2}, 1.0, {0, 1, 2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AHCClustering::assignmentsFromDendrogram(c.linkage, 3, c.threshold), c.expected) << c.name;
    }
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram({}, 0, 1.0), Labels{});
    EXPECT_EQ(AHCClustering::assignmentsFromDendrogram({}, 1, 1.0), Labels{0});
}

TEST(AHCClustering, RemapNumbersClustersInOrderOfFirstAppearance) {
    EXPECT_EQ(AHCClustering::remapClusterIds({5, 5, 2, 7, 2, 0}), (Labels{0, 0, 1, 2, 1, 3}));
    EXPECT_EQ(AHCClustering::remapClusterIds({}), Labels{});
}

TEST(AHCClustering, EqualsCuttingTheBruteForceTree) {
    const AHCClustering clustering;
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937_64 random(seed);
        const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 120)(random);
        const std::size_t dimension = std::uniform_int_distribution<std::size_t>(1, 16)(random);
        const std::size_t speakers = std::uniform_int_distribution<std::size_t>(1, 6)(random);
        std::normal_distribution<double> unit(0.0, 1.0);
        Embeddings centres(speakers, std::vector<double>(dimension));
        for (auto& centre : centres) {
            for (double& v : centre) v = unit(random);
        }
        Embeddings embeddings;
        for (std::size_t i = 0; i < n; ++i) {
            std::vector<double> embedding = centres[i % speakers];
            for (double& v : embedding) v += 0.3 * unit(random);
            embeddings.push_back(std::move(embedding));
        }
        const double threshold = std::uniform_real_distribution<double>(-0.2, 0.95)(random);

        const std::vector<double> points = AHCClustering::normalizeFeatures(embeddings, dimension);
        const std::vector<double> linkage = brute_force::centroidLinkage(points, n, dimension);
        EXPECT_EQ(clustering.cluster(embeddings, threshold),
                  cutFromTheTop(linkage, n, clustering.convertThresholdToDistance(threshold)))
            << "seed " << seed;
    }
}

// Centroid linkage is not monotone: with many embeddings the last merges
// join large clusters whose centroids sit closer than their members. Clearly
// separate voices must stay apart however many embeddings there are.
TEST(AHCClustering, KeepsSeparateVoicesApartOnLongRecordings) {
    const AHCClustering clustering;
    struct Case {
        std::size_t perVoice;
        double withinVoiceCosine;
    };
    for (const Case& c : std::vector<Case>{{50, 0.6}, {100, 0.6}, {200, 0.6}, {50, 0.8}, {100, 0.8}}) {
        constexpr std::size_t voices = 6;
        const Labels labels = clustering.cluster(separateVoices(voices, c.perVoice, c.withinVoiceCosine, 7), 0.6);
        // Interleaved voices numbered in order of first appearance: a pure
        // grouping into six clusters numbers embedding i as i mod 6.
        Labels expected(labels.size());
        for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<int>(i % voices);
        EXPECT_EQ(labels, expected) << c.perVoice << " per voice at cosine " << c.withinVoiceCosine;
    }
}
