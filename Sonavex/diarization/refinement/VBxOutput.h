// What the clustering refinement hands on: responsibilities, mixture weights,
// one row of hard labels, centroids where computed, and whether the speaker
// count bounds changed the number of clusters.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace sonavex {

struct VBxOutput {
    VBxOutput() = default;
    VBxOutput(std::vector<std::vector<double>> gamma, std::vector<double> pi,
              std::vector<std::vector<std::int64_t>> hardClusters, std::vector<std::vector<double>> centroids,
              std::int64_t numClusters, std::vector<double> elbos, bool wasAdjusted = false,
              std::optional<std::int64_t> originalClusterCount = std::nullopt)
        : gamma(std::move(gamma)),
          pi(std::move(pi)),
          hardClusters(std::move(hardClusters)),
          centroids(std::move(centroids)),
          numClusters(numClusters),
          elbos(std::move(elbos)),
          wasAdjusted(wasAdjusted),
          originalClusterCount(originalClusterCount) {}

    std::vector<std::vector<double>> gamma;  // embedding, cluster
    std::vector<double> pi;
    std::vector<std::vector<std::int64_t>> hardClusters;  // a single row, one label per embedding
    std::vector<std::vector<double>> centroids;           // may be empty
    std::int64_t numClusters = 0;
    std::vector<double> elbos;
    bool wasAdjusted = false;
    std::optional<std::int64_t> originalClusterCount;
    bool operator==(const VBxOutput&) const = default;
};

}  // namespace sonavex
