// K-means over speaker embeddings, used when the refined clustering has more
// or fewer speakers than the caller allows: embeddings are scaled to unit
// length, the first centroids are picked by a seeded shuffle, and clusters
// left empty are re-seeded from the same generator, so that a given seed
// always gives the same answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonavex {

struct KMeansClustering {
    using Embeddings = std::vector<std::vector<double>>;

    struct Result {
        std::vector<std::int64_t> clusters;  // one per embedding, in input order
        Embeddings centroids;
        bool operator==(const Result&) const = default;
    };

    // Clusters into `numClusters` groups by squared Euclidean distance,
    // stopping when no assignment changes or after `maxIterations` updates.
    // Without a seed the generator starts from the system's secure random
    // source. Trivial inputs give trivial answers: no embeddings, nothing;
    // no clusters wanted or an empty first embedding, all in cluster 0; at
    // least as many clusters as embeddings, each its own cluster with the
    // embeddings as they came. A broken call (a negative iteration count, an
    // embedding shorter than the first) is logged and puts all in cluster 0
    // with no centroids. Never throws.
    [[nodiscard]] static Result clusterWithCentroids(const Embeddings& embeddings, std::int64_t numClusters,
                                                     std::int64_t maxIterations,
                                                     std::optional<std::uint64_t> seed = std::nullopt);

    // The steps of `clusterWithCentroids`, open so that their draws and
    // arithmetic can be checked one by one.

    // Knuth's MMIX linear congruential generator; each draw returns the new
    // state. The seed is the first state, used as it is.
    struct SeededRNG {
        std::uint64_t state = 0;
        std::uint64_t next() noexcept;
        // An integer in [0, bound) for bound >= 1, without modulo bias
        // (multiply and reject on the low half of a 128-bit product).
        std::uint64_t nextBounded(std::uint64_t bound) noexcept;
    };

    // Each embedding scaled to unit length; one of length at most 1e-10 is kept as it is.
    [[nodiscard]] static Embeddings normalizeEmbeddings(const Embeddings& embeddings);
    // 0 ... count - 1 shuffled by the generator (a forward Fisher-Yates).
    [[nodiscard]] static std::vector<std::size_t> shuffledIndices(std::size_t count, SeededRNG& rng);
    // The embeddings at the first k shuffled indices, in that order.
    [[nodiscard]] static Embeddings initializeCentroids(const Embeddings& embeddings, std::size_t k, SeededRNG& rng);
    // The nearest centroid of each embedding; ties and centroids of another
    // length leave the lower index.
    [[nodiscard]] static std::vector<std::int64_t> assignToCentroids(const Embeddings& embeddings,
                                                                     const Embeddings& centroids);
    // Each cluster's mean over the first `dimension` values of its members;
    // an empty cluster takes a copy of a randomly drawn embedding. Every
    // embedding must have at least `dimension` values.
    [[nodiscard]] static Embeddings updateCentroids(const Embeddings& embeddings,
                                                    const std::vector<std::int64_t>& assignments, std::size_t k,
                                                    std::size_t dimension, SeededRNG& rng);
};

}  // namespace sonavex
