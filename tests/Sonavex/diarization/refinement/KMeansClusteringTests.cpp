#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Sonavex/diarization/refinement/KMeansClustering.h"
#include "tests/Sonavex/shared/LogCapture.h"

using sonavex::KMeansClustering;

namespace {

using Embeddings = KMeansClustering::Embeddings;
using Labels = std::vector<std::int64_t>;

// Points scattered tightly around `centres`, `perCentre` of each, in turn.
Embeddings pointsAround(const Embeddings& centres, std::size_t perCentre, std::uint32_t seed) {
    std::mt19937 generator(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    Embeddings points;
    for (std::size_t n = 0; n < perCentre; ++n) {
        for (const auto& centre : centres) {
            std::vector<double> point = centre;
            for (double& value : point) value += noise(generator);
            points.push_back(point);
        }
    }
    return points;
}

}  // namespace

TEST(KMeansClustering, GeneratorAndShuffleFollowTheSeed) {
    KMeansClustering::SeededRNG zero{0};
    EXPECT_EQ(zero.next(), 1442695040888963407ULL);

    struct Case {
        std::uint64_t seed;
        std::size_t count;
        std::vector<std::size_t> expected;
    };
    const std::vector<Case> cases{
        {42, 5, {2, 1, 3, 4, 0}},
        {42, 10, {5, 3, 0, 7, 8, 2, 6, 1, 4, 9}},
        {1, 5, {2, 3, 1, 0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seed) + " over " + std::to_string(c.count));
        KMeansClustering::SeededRNG rng{c.seed};
        EXPECT_EQ(KMeansClustering::shuffledIndices(c.count, rng), c.expected);
    }
}

TEST(KMeansClustering, BoundedDrawRejectsTheBiasedLowRange) {
    // With a bound just above 2^63 almost half of all draws fall in the
    // rejected range, so the answer must come from a later draw.
    const std::uint64_t bound = (1ULL << 63) + 1;
    KMeansClustering::SeededRNG rng{7};
    KMeansClustering::SeededRNG replay{7};
    const std::uint64_t threshold = (0 - bound) % bound;
    std::uint64_t expected = 0;
    for (;;) {
        const unsigned __int128 product = static_cast<unsigned __int128>(replay.next()) * bound;
        if (static_cast<std::uint64_t>(product) >= threshold) {
            expected = static_cast<std::uint64_t>(product >> 64);
            break;
        }
    }
    EXPECT_EQ(rng.nextBounded(bound), expected);
    EXPECT_EQ(rng.state, replay.state);
    EXPECT_LT(expected, bound);
}

TEST(KMeansClustering, TrivialAndBrokenInputsGiveTrivialAnswers) {
    const Embeddings three{{3.0, 4.0}, {0.0, 2.0}, {1.0, 0.0}};
    struct Case {
        const char* name;
        Embeddings embeddings;
        std::int64_t clusters;
        std::int64_t iterations;
        KMeansClustering::Result expected;
        std::size_t errorLines;
    };
    const std::vector<Case> cases{
        {"no embeddings", {}, 2, 10, {}, 0},
        {"no clusters wanted", three, 0, 10, {{0, 0, 0}, {}}, 0},
        {"negative cluster count", three, -1, 10, {{0, 0, 0}, {}}, 0},
        {"empty first embedding", {{}, {1.0}, {2.0}}, 2, 10, {{0, 0, 0}, {}}, 0},
        {"as many clusters as embeddings", three, 3, 10, {{0, 1, 2}, three}, 0},
        {"more clusters than embeddings", three, 7, 10, {{0, 1, 2}, three}, 0},
        {"negative iteration count", three, 2, -1, {{0, 0, 0}, {}}, 1},
        {"embedding shorter than the first", {{1.0, 0.0}, {1.0}, {0.0, 1.0}}, 2, 10, {{0, 0, 0}, {}}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log("KMeansClustering");
        EXPECT_EQ(KMeansClustering::clusterWithCentroids(c.embeddings, c.clusters, c.iterations, 5), c.expected);
        EXPECT_EQ(log.lines().size(), c.errorLines);
        for (const auto& line : log.lines()) EXPECT_EQ(line.level, AppLogger::Level::error);
    }
}

TEST(KMeansClustering, SeparatesGroupsAndRepeatsForTheSameSeed) {
    const Embeddings centres{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    const Embeddings points = pointsAround(centres, 20, 3);

    const auto result = KMeansClustering::clusterWithCentroids(points, 3, 100, 42);
    ASSERT_EQ(result.clusters.size(), points.size());
    ASSERT_EQ(result.centroids.size(), 3u);
    // Points of one centre share a cluster, and the three clusters differ.
    for (std::size_t index = 3; index < points.size(); ++index) {
        EXPECT_EQ(result.clusters[index], result.clusters[index % 3]) << index;
    }
    EXPECT_NE(result.clusters[0], result.clusters[1]);
    EXPECT_NE(result.clusters[1], result.clusters[2]);
    EXPECT_NE(result.clusters[0], result.clusters[2]);
    // A centroid is the mean of its unit-length members.
    const Embeddings unit = KMeansClustering::normalizeEmbeddings(points);
    for (std::size_t cluster = 0; cluster < 3; ++cluster) {
        std::vector<double> mean(3, 0.0);
        double members = 0.0;
        for (std::size_t index = 0; index < points.size(); ++index) {
            if (result.clusters[index] != static_cast<std::int64_t>(cluster)) continue;
            for (std::size_t d = 0; d < 3; ++d) mean[d] += unit[index][d];
            members += 1.0;
        }
        for (std::size_t d = 0; d < 3; ++d) EXPECT_NEAR(result.centroids[cluster][d], mean[d] / members, 1e-12);
    }

    for (const std::uint64_t seed : {0ULL, 42ULL, 987654321ULL}) {
        EXPECT_EQ(KMeansClustering::clusterWithCentroids(points, 2, 100, seed),
                  KMeansClustering::clusterWithCentroids(points, 2, 100, seed));
    }
}

TEST(KMeansClustering, IdenticalStartsStillGiveTheClustersAskedFor) {
    // Two groups of exact copies: many seeds draw both starts from one group,
    // so the first assignment puts everything in cluster 0.
    Embeddings points;
    for (int copy = 0; copy < 8; ++copy) {
        points.push_back({1.0, 0.0});
        points.push_back({0.0, 1.0});
    }
    for (std::uint64_t seed = 0; seed < 64; ++seed) {
        const auto result = KMeansClustering::clusterWithCentroids(points, 2, 100, seed);
        ASSERT_EQ(result.clusters.size(), points.size());
        EXPECT_NE(result.clusters[0], result.clusters[1]) << "seed " << seed;
        for (std::size_t index = 2; index < points.size(); ++index) {
            EXPECT_EQ(result.clusters[index], result.clusters[index % 2]) << "seed " << seed << ", index " << index;
        }
    }
}

TEST(KMeansClustering, StartsFromShuffledUnitEmbeddings) {
    const Embeddings points{{3.0, 4.0}, {0.0, 2.0}, {1.0, 0.0}, {0.0, 0.0}, {-5.0, 0.0}};
    // Scaled by the reciprocal of the norm; the zero vector stays as it is.
    const Embeddings unit{{3.0 * (1.0 / 5.0), 4.0 * (1.0 / 5.0)}, {0.0, 1.0}, {1.0, 0.0}, {0.0, 0.0}, {-1.0, 0.0}};
    EXPECT_EQ(KMeansClustering::normalizeEmbeddings(points), unit);

    // Seed 42 shuffles five indices to 2, 1, 3, 4, 0; with no iterations the
    // first two give the centroids and every embedding is in cluster 0.
    const auto result = KMeansClustering::clusterWithCentroids(points, 2, 0, 42);
    EXPECT_EQ(result.clusters, (Labels{0, 0, 0, 0, 0}));
    EXPECT_EQ(result.centroids, (Embeddings{unit[2], unit[1]}));
}

TEST(KMeansClustering, ReseedsAnEmptyClusterFromTheGenerator) {
    // Centroids a and a copy of a: the copy loses every tie, stays empty and
    // takes the embedding of the next bounded draw.
    const Embeddings points{{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}};
    const Embeddings centroids{{1.0, 0.0}, {1.0, 0.0}};
    const Labels assignments = KMeansClustering::assignToCentroids(points, centroids);
    EXPECT_EQ(assignments, (Labels{0, 0, 0}));

    KMeansClustering::SeededRNG rng{11};
    KMeansClustering::SeededRNG replay{11};
    const Embeddings updated = KMeansClustering::updateCentroids(points, assignments, 2, 2, rng);
    ASSERT_EQ(updated.size(), 2u);
    EXPECT_NEAR(updated[0][0], 0.0, 1e-15);
    EXPECT_NEAR(updated[0][1], 1.0 / 3.0, 1e-15);
    EXPECT_EQ(updated[1], points[replay.nextBounded(3)]);
    EXPECT_EQ(rng.state, replay.state);
}

TEST(KMeansClustering, CentroidsOfAnotherLengthAreNeverNearest) {
    const Embeddings points{{1.0, 0.0}, {0.0, 1.0}};
    EXPECT_EQ(KMeansClustering::assignToCentroids(points, {{0.0, 1.0, 0.0}, {0.0, 1.0}}), (Labels{1, 1}));
    EXPECT_EQ(KMeansClustering::assignToCentroids(points, {{0.0, 1.0, 0.0}}), (Labels{0, 0}));
}
