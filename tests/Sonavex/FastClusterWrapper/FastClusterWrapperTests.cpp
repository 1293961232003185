#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "Sonavex/FastClusterWrapper/FastClusterWrapper.h"
#include "tests/Sonavex/FastClusterWrapper/BruteForceCentroidLinkage.h"

namespace {

constexpr double untouched = -7.0;

struct Linkage {
    std::int32_t status;
    std::vector<double> rows;
};

Linkage link(const std::vector<double>& points, std::size_t dimension) {
    const std::size_t n = points.size() / dimension;
    Linkage result{0, std::vector<double>(n > 0 ? 4 * (n - 1) : 0, untouched)};
    static double unused = untouched;
    result.status = fastcluster_compute_centroid_linkage(
        points.data(), n, dimension, result.rows.empty() ? &unused : result.rows.data(), result.rows.size());
    return result;
}

void expectRelativelyNear(double expected, double actual, const std::string& where) {
    EXPECT_LE(std::abs(expected - actual), 1e-9 * std::max(1.0, std::abs(expected))) << where;
}

}  // namespace

TEST(FastClusterWrapper, ChecksArgumentsInOrderAndWritesNothingOnFailure) {
    const double point[] = {1.0, 2.0, 3.0, 4.0};
    double output[8];
    struct Case {
        const char* name;
        const double* data;
        std::size_t n;
        std::size_t dimension;
        double* linkage;
        std::size_t capacity;
        std::int32_t status;
    };
    const std::size_t huge = std::size_t{1} << 31;
    const Case cases[] = {
        {"no points", point, 0, 2, output, 0, 0},
        {"one point", point, 1, 2, output, 0, 0},
        {"null data even without points", nullptr, 0, 2, output, 8, 1},
        {"null output even without points", point, 0, 2, nullptr, 8, 1},
        {"null output before size checks", point, huge, 2, nullptr, 8, 1},
        {"zero dimension", point, 2, 0, output, 8, 1},
        {"too many points", point, huge, 1, output, 8, 2},
        {"too many values per point", point, 2, huge, output, 8, 2},
        {"capacity below four values per merge", point, 2, 2, output, 3, 3},
        {"too large before capacity", point, huge, 1, output, 0, 2},
        {"a single point needs no capacity", point, 1, 2, output, 0, 0},
    };
    for (const Case& c : cases) {
        std::fill(std::begin(output), std::end(output), untouched);
        EXPECT_EQ(fastcluster_compute_centroid_linkage(c.data, c.n, c.dimension, c.linkage, c.capacity), c.status)
            << c.name;
        EXPECT_TRUE(std::all_of(std::begin(output), std::end(output), [](double v) { return v == untouched; }))
            << c.name;
    }
}

TEST(FastClusterWrapper, MergesStoreCentroidsAsNewNodes) {
    // The first merge forms node 3 at 0.5, which then joins point 3 at 2.5.
    const Linkage result = link({0.0, 1.0, 3.0}, 1);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.rows, (std::vector<double>{0, 1, 1.0, 2, 2, 3, 2.5, 3}));
}

TEST(FastClusterWrapper, WritesOnlyTheRowsOfTheMerges) {
    const std::vector<double> points{0.0, 0.0, 3.0, 4.0};
    std::vector<double> output(6, untouched);
    ASSERT_EQ(fastcluster_compute_centroid_linkage(points.data(), 2, 2, output.data(), output.size()), 0);
    EXPECT_EQ(output, (std::vector<double>{0, 1, 5.0, 2, untouched, untouched}));
}

TEST(FastClusterWrapper, EqualDistancesChooseTheLowerNode) {
    // Point 2 lies as far from point 0 as from point 1; it joins point 0.
    const Linkage result = link({0.0, 2.0, 1.0}, 1);
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.rows, (std::vector<double>{0, 2, 1.0, 2, 1, 3, 1.5, 3}));
}

TEST(FastClusterWrapper, NotANumberEndsWithStatusFiveAndNothingWritten) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const std::vector<double>& points :
         {std::vector<double>{0.0, 1.0, nan, 3.0, 4.0, 5.0}, std::vector<double>{inf, 0.0, inf, 0.0, 1.0, 1.0}}) {
        const Linkage result = link(points, 2);
        EXPECT_EQ(result.status, 5);
        EXPECT_TRUE(std::all_of(result.rows.begin(), result.rows.end(), [](double v) { return v == untouched; }));
    }
}

TEST(FastClusterWrapper, MatchesBruteForceOnRandomPoints) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        std::mt19937_64 random(seed);
        const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 200)(random);
        const std::size_t dimension = std::uniform_int_distribution<std::size_t>(1, 16)(random);
        std::normal_distribution<double> value(0.0, seed % 2 == 0 ? 1.0 : 1000.0);
        std::vector<double> points(n * dimension);
        for (double& v : points) v = value(random);

        const Linkage fast = link(points, dimension);
        ASSERT_EQ(fast.status, 0) << "seed " << seed;
        const std::vector<double> expected = brute_force::centroidLinkage(points, n, dimension);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const std::string where = "seed " + std::to_string(seed) + " merge " + std::to_string(k);
            ASSERT_EQ(fast.rows[4 * k], expected[4 * k]) << where;
            ASSERT_EQ(fast.rows[4 * k + 1], expected[4 * k + 1]) << where;
            expectRelativelyNear(expected[4 * k + 2], fast.rows[4 * k + 2], where);
            EXPECT_EQ(fast.rows[4 * k + 3], expected[4 * k + 3]) << where;
        }
    }
}

TEST(FastClusterWrapper, EveryMergeOnTiedGridsIsAtTheSmallestDistance) {
    // Integer grids are full of equal distances, so which equal pair goes
    // first is the heap's business; each merge must still be a closest pair.
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937_64 random(seed);
        const std::size_t n = std::uniform_int_distribution<std::size_t>(2, 80)(random);
        const std::size_t dimension = std::uniform_int_distribution<std::size_t>(1, 3)(random);
        std::uniform_int_distribution<int> coordinate(0, 3);
        std::vector<double> points(n * dimension);
        for (double& v : points) v = coordinate(random);

        const Linkage fast = link(points, dimension);
        ASSERT_EQ(fast.status, 0) << "seed " << seed;
        brute_force::CentroidClusters replay(points, n, dimension);
        for (std::size_t k = 0; k + 1 < n; ++k) {
            const std::string where = "seed " + std::to_string(seed) + " merge " + std::to_string(k);
            const auto a = static_cast<std::size_t>(fast.rows[4 * k]);
            const auto b = static_cast<std::size_t>(fast.rows[4 * k + 1]);
            ASSERT_TRUE(a < b && replay.isActive(a) && replay.isActive(b)) << where;
            const double smallest = std::sqrt(replay.closestPair().squaredDistance);
            expectRelativelyNear(smallest, fast.rows[4 * k + 2], where);
            const std::vector<double> row = replay.merge(a, b);
            expectRelativelyNear(row[2], fast.rows[4 * k + 2], where);
            EXPECT_EQ(row[3], fast.rows[4 * k + 3]) << where;
        }
    }
}
