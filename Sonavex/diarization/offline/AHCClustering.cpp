#include "Sonavex/diarization/offline/AHCClustering.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>
#include <unordered_map>

#include "Sonavex/FastClusterWrapper/FastClusterWrapper.h"
#include "Sonavex/shared/NumberText.h"

namespace sonavex {

namespace {

std::vector<int> oneClusterPerEmbedding(std::size_t count) {
    std::vector<int> labels(count);
    std::iota(labels.begin(), labels.end(), 0);
    return labels;
}

// A child column of row `row` as a node number, or -1 when it is not a
// finite number naming a node formed before that row's node: such a child
// could point outside the tables or back up the tree.
long long childNode(double value, std::size_t count, std::size_t row) {
    if (!std::isfinite(value)) return -1;
    const double truncated = std::trunc(value);
    if (truncated < 0.0 || truncated >= static_cast<double>(count + row)) return -1;
    return static_cast<long long>(truncated);
}

}  // namespace

std::vector<int> AHCClustering::cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                        double threshold) const {
    const std::size_t count = embeddingFeatures.size();
    if (count == 0) return {};
    const std::size_t dimension = embeddingFeatures.front().size();
    if (dimension == 0) return std::vector<int>(count, 0);
    if (count == 1) return {0};

    const platform::SignpostScope interval(signposter, "Agglomerative Hierarchical Clustering");

    for (std::size_t index = 1; index < count; ++index) {
        if (embeddingFeatures[index].size() != dimension) {
            logger.error("Embedding " + std::to_string(index) + " has " +
                         std::to_string(embeddingFeatures[index].size()) + " values where " +
                         std::to_string(dimension) + " were expected; clustering skipped");
            return oneClusterPerEmbedding(count);
        }
    }

    const std::vector<double> points = normalizeFeatures(embeddingFeatures, dimension);
    std::vector<double> linkage(4 * (count - 1), 0.0);
    const std::int32_t status =
        fastcluster_compute_centroid_linkage(points.data(), count, dimension, linkage.data(), linkage.size());
    if (status != kFastClusterSuccess) {
        logger.error("fastcluster failed with status " + std::to_string(status));
        return oneClusterPerEmbedding(count);
    }

    const double distanceThreshold = convertThresholdToDistance(threshold);
    return remapClusterIds(assignmentsFromDendrogram(linkage, count, distanceThreshold));
}

std::vector<double> AHCClustering::normalizeFeatures(const std::vector<std::vector<double>>& embeddings,
                                                     std::size_t dimension) {
    std::vector<double> rows(embeddings.size() * dimension, 0.0);
    for (std::size_t index = 0; index < embeddings.size(); ++index) {
        const std::vector<double>& embedding = embeddings[index];
        const std::size_t length = std::min(dimension, embedding.size());
        double squaredLength = 0.0;
        for (std::size_t d = 0; d < length; ++d) squaredLength += embedding[d] * embedding[d];
        const double scale = squaredLength > 0.0 ? 1.0 / std::sqrt(squaredLength) : 0.0;
        double* row = rows.data() + index * dimension;
        for (std::size_t d = 0; d < length; ++d) row[d] = embedding[d] * scale;
    }
    return rows;
}

double AHCClustering::convertThresholdToDistance(double threshold) const {
    if (std::isnan(threshold)) return std::numeric_limits<double>::infinity();
    if (std::abs(threshold) > 1.0) {
        logger.debug("Clustering threshold " + numberText(threshold) + " outside cosine range; clamping to [-1, 1]");
    }
    const double squared = threshold < 1.0 ? 2.0 - 2.0 * std::max(threshold, -1.0) : 0.0;
    return std::sqrt(std::max(squared, 0.0));
}

std::vector<int> AHCClustering::assignmentsFromDendrogram(std::span<const double> linkage, std::size_t count,
                                                          double distanceThreshold) {
    if (count < 1) return {};
    if (count == 1) return {0};

    const std::size_t nodes = 2 * count - 1;
    std::vector<long long> left(nodes, -1);
    std::vector<long long> right(nodes, -1);
    std::vector<double> height(nodes, 0.0);
    for (std::size_t row = 0; row + 1 < count; ++row) {
        const std::size_t node = count + row;
        if (4 * row + 3 >= linkage.size()) {
            height[node] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        left[node] = childNode(linkage[4 * row], count, row);
        right[node] = childNode(linkage[4 * row + 1], count, row);
        height[node] = linkage[4 * row + 2];
    }

    // Centroid linkage can place a merge above its parent, so a subtree is
    // taken whole only when its highest merge, not just its root, is within
    // the threshold; otherwise large late merges whose centroids sit close
    // would swallow clusters that are far apart inside. Children always
    // carry lower numbers, so one pass upwards sees them first. A
    // not-a-number height anywhere inside keeps the subtree apart.
    std::vector<double> highestMerge(height);
    for (std::size_t node = count; node < nodes; ++node) {
        for (const long long child : {left[node], right[node]}) {
            if (child < 0) continue;
            const double inside = highestMerge[child];
            if (std::isnan(inside) || inside > highestMerge[node]) highestMerge[node] = inside;
        }
    }

    constexpr int unlabelled = -1;
    std::vector<int> labels(count, unlabelled);
    // A well-formed tree reaches each node once; the mark keeps a malformed
    // one (a node shared by two parents) from being walked again and again.
    std::vector<bool> visited(nodes, false);
    int nextLabel = 0;

    const auto labelSubtree = [&](long long root, int label) {
        std::vector<long long> pending{root};
        while (!pending.empty()) {
            const long long x = pending.back();
            pending.pop_back();
            if (x < 0 || visited[x]) continue;
            visited[x] = true;
            if (x < static_cast<long long>(count)) {
                labels[x] = label;
            } else {
                pending.push_back(left[x]);
                pending.push_back(right[x]);
            }
        }
    };

    std::vector<long long> stack{static_cast<long long>(nodes - 1)};
    while (!stack.empty()) {
        const long long x = stack.back();
        stack.pop_back();
        if (x < 0 || visited[x]) continue;
        if (x < static_cast<long long>(count)) {
            visited[x] = true;
            if (labels[x] == unlabelled) labels[x] = nextLabel++;
        } else if (highestMerge[x] <= distanceThreshold) {
            labelSubtree(x, nextLabel++);
        } else {
            visited[x] = true;
            if (left[x] >= 0) stack.push_back(left[x]);
            if (right[x] >= 0) stack.push_back(right[x]);
        }
    }

    for (int& label : labels) {
        if (label == unlabelled) label = nextLabel++;
    }
    return labels;
}

std::vector<int> AHCClustering::remapClusterIds(const std::vector<int>& labels) {
    std::unordered_map<int, int> numbers;
    std::vector<int> remapped;
    remapped.reserve(labels.size());
    for (const int label : labels) {
        const auto [entry, inserted] = numbers.try_emplace(label, static_cast<int>(numbers.size()));
        remapped.push_back(entry->second);
    }
    return remapped;
}

}  // namespace sonavex
