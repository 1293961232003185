#include "Sonavex/diarization/refinement/KMeansClustering.h"

#include <sys/random.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "Sonavex/shared/AppLogger.h"
#include "platform/foundation/Signposter.h"

namespace sonavex {

namespace {

constexpr std::uint64_t mmixMultiplier = 6364136223846793005ULL;
constexpr std::uint64_t mmixIncrement = 1442695040888963407ULL;
// Iterations from this one on are reported as slow to converge.
constexpr std::int64_t slowConvergenceIteration = 82;
constexpr double minimumNorm = 1e-10;

const AppLogger& kmeansLogger() {
    static const AppLogger logger("KMeansClustering");
    return logger;
}

const platform::Signposter& kmeansSignposter() {
    static const platform::Signposter signposter("com.sonavex.diarization",
                                                 std::string(platform::Signposter::pointsOfInterest));
    return signposter;
}

std::uint64_t secureRandomSeed() {
    std::uint64_t seed = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&seed);
    std::size_t filled = 0;
    while (filled < sizeof seed) {
        const ssize_t got = getrandom(bytes + filled, sizeof seed - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // No getrandom on this kernel: the library's own device source.
            std::random_device device;
            return (static_cast<std::uint64_t>(device()) << 32) | device();
        }
    }
    return seed;
}

double squaredDistance(const std::vector<double>& a, const std::vector<double>& b) {
    double sum = 0.0;
    for (std::size_t d = 0; d < a.size(); ++d) {
        const double difference = a[d] - b[d];
        sum += difference * difference;
    }
    return sum;
}

}  // namespace

std::uint64_t KMeansClustering::SeededRNG::next() noexcept {
    state = state * mmixMultiplier + mmixIncrement;
    return state;
}

std::uint64_t KMeansClustering::SeededRNG::nextBounded(std::uint64_t bound) noexcept {
    unsigned __int128 product = static_cast<unsigned __int128>(next()) * bound;
    auto low = static_cast<std::uint64_t>(product);
    if (low < bound) {
        const std::uint64_t threshold = (0 - bound) % bound;
        while (low < threshold) {
            product = static_cast<unsigned __int128>(next()) * bound;
            low = static_cast<std::uint64_t>(product);
        }
    }
    return static_cast<std::uint64_t>(product >> 64);
}

KMeansClustering::Result KMeansClustering::clusterWithCentroids(const Embeddings& embeddings, std::int64_t numClusters,
                                                                std::int64_t maxIterations,
                                                                std::optional<std::uint64_t> seed) {
    const platform::SignpostScope interval(kmeansSignposter(), "KMeans Clustering");

    const std::size_t count = embeddings.size();
    if (count == 0) return {};
    const std::size_t dimension = embeddings.front().size();
    const auto allInFirstCluster = [count] { return Result{std::vector<std::int64_t>(count, 0), {}}; };
    if (dimension == 0 || numClusters <= 0) return allInFirstCluster();

    if (maxIterations < 0) {
        kmeansLogger().error("K-Means called with a negative iteration count (" + std::to_string(maxIterations) +
                             "); every embedding stays in cluster 0");
        return allInFirstCluster();
    }
    for (std::size_t index = 1; index < count; ++index) {
        if (embeddings[index].size() < dimension) {
            kmeansLogger().error("K-Means embedding " + std::to_string(index) + " has " +
                                 std::to_string(embeddings[index].size()) + " values where at least " +
                                 std::to_string(dimension) + " were expected; every embedding stays in cluster 0");
            return allInFirstCluster();
        }
    }

    if (static_cast<std::uint64_t>(numClusters) >= count) {
        Result identity{std::vector<std::int64_t>(count), embeddings};
        for (std::size_t index = 0; index < count; ++index) identity.clusters[index] = static_cast<std::int64_t>(index);
        return identity;
    }
    const auto k = static_cast<std::size_t>(numClusters);

    SeededRNG rng{seed ? *seed : secureRandomSeed()};
    const Embeddings points = normalizeEmbeddings(embeddings);
    Embeddings centroids = initializeCentroids(points, k, rng);

    std::vector<std::int64_t> previous(count, 0);
    if (maxIterations == 0) return {previous, centroids};

    for (std::int64_t iteration = 1;; ++iteration) {
        std::vector<std::int64_t> assignments = assignToCentroids(points, centroids);
        // The all-zero start is no earlier assignment: when two drawn starts are
        // the same embedding, every tie goes to cluster 0, and stopping there
        // would answer one cluster where several were asked for. The update
        // reseeds the empty clusters instead.
        if (iteration > 1 && assignments == previous) return {std::move(assignments), std::move(centroids)};
        centroids = updateCentroids(points, assignments, k, dimension, rng);
        if (iteration >= slowConvergenceIteration) {
            kmeansLogger().warning("K-Means slow convergence at iteration " + std::to_string(iteration));
        }
        if (iteration == maxIterations) return {std::move(assignments), std::move(centroids)};
        previous = std::move(assignments);
    }
}

KMeansClustering::Embeddings KMeansClustering::normalizeEmbeddings(const Embeddings& embeddings) {
    Embeddings normalized = embeddings;
    for (std::vector<double>& embedding : normalized) {
        double sumOfSquares = 0.0;
        for (const double value : embedding) sumOfSquares += value * value;
        const double norm = std::sqrt(sumOfSquares);
        if (!(norm > minimumNorm)) continue;
        const double scale = 1.0 / norm;
        for (double& value : embedding) value *= scale;
    }
    return normalized;
}

std::vector<std::size_t> KMeansClustering::shuffledIndices(std::size_t count, SeededRNG& rng) {
    std::vector<std::size_t> indices(count);
    for (std::size_t index = 0; index < count; ++index) indices[index] = index;
    for (std::size_t position = 0; position + 1 < count; ++position) {
        const auto offset = static_cast<std::size_t>(rng.nextBounded(count - position));
        if (offset != 0) std::swap(indices[position], indices[position + offset]);
    }
    return indices;
}

KMeansClustering::Embeddings KMeansClustering::initializeCentroids(const Embeddings& embeddings, std::size_t k,
                                                                   SeededRNG& rng) {
    const std::vector<std::size_t> order = shuffledIndices(embeddings.size(), rng);
    Embeddings centroids;
    centroids.reserve(k);
    for (std::size_t index = 0; index < k && index < order.size(); ++index) {
        centroids.push_back(embeddings[order[index]]);
    }
    return centroids;
}

std::vector<std::int64_t> KMeansClustering::assignToCentroids(const Embeddings& embeddings,
                                                              const Embeddings& centroids) {
    std::vector<std::int64_t> assignments(embeddings.size(), 0);
    for (std::size_t index = 0; index < embeddings.size(); ++index) {
        double best = std::numeric_limits<double>::max();
        std::int64_t bestCluster = 0;
        for (std::size_t cluster = 0; cluster < centroids.size(); ++cluster) {
            if (centroids[cluster].size() != embeddings[index].size()) continue;
            const double distance = squaredDistance(embeddings[index], centroids[cluster]);
            if (distance < best) {
                best = distance;
                bestCluster = static_cast<std::int64_t>(cluster);
            }
        }
        assignments[index] = bestCluster;
    }
    return assignments;
}

KMeansClustering::Embeddings KMeansClustering::updateCentroids(const Embeddings& embeddings,
                                                               const std::vector<std::int64_t>& assignments,
                                                               std::size_t k, std::size_t dimension, SeededRNG& rng) {
    Embeddings sums(k, std::vector<double>(dimension, 0.0));
    std::vector<std::size_t> members(k, 0);
    for (std::size_t index = 0; index < embeddings.size() && index < assignments.size(); ++index) {
        const std::int64_t cluster = assignments[index];
        if (cluster < 0 || static_cast<std::uint64_t>(cluster) >= k) continue;
        const std::vector<double>& embedding = embeddings[index];
        std::vector<double>& sum = sums[static_cast<std::size_t>(cluster)];
        for (std::size_t d = 0; d < dimension && d < embedding.size(); ++d) sum[d] += embedding[d];
        ++members[static_cast<std::size_t>(cluster)];
    }
    for (std::size_t cluster = 0; cluster < k; ++cluster) {
        if (members[cluster] > 0) {
            const double scale = 1.0 / static_cast<double>(members[cluster]);
            for (double& value : sums[cluster]) value *= scale;
        } else if (!embeddings.empty()) {
            sums[cluster] = embeddings[static_cast<std::size_t>(rng.nextBounded(embeddings.size()))];
        }
    }
    return sums;
}

}  // namespace sonavex
