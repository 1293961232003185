// The offline diarizer's first grouping of a recording's speaker embeddings:
// the embeddings are scaled to unit length, joined by centroid linkage, and
// the dendrogram is cut from the top at the Euclidean distance that matches a
// cosine-similarity threshold. Clustering never fails: a failure is a log
// line and one cluster per embedding.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "Sonavex/shared/AppLogger.h"
#include "platform/foundation/Signposter.h"

namespace sonavex {

struct AHCClustering {
    AppLogger logger{"OfflineAHC"};
    platform::Signposter signposter{"com.sonavex.diarization", std::string(platform::Signposter::pointsOfInterest)};

    // One cluster number per embedding, in input order, numbered from 0 in
    // order of first appearance. Embeddings at most the distance matching
    // `threshold` apart (as whole subtrees of the dendrogram, every merge inside
    // within it) share a cluster.
    [[nodiscard]] std::vector<int> cluster(const std::vector<std::vector<double>>& embeddingFeatures,
                                           double threshold) const;

    // The steps of `cluster`, open to callers that hold a linkage of their own.

    // The embeddings row after row, each scaled to unit length; a row whose
    // squared length is not positive becomes zeros. Every embedding must have
    // `dimension` values.
    [[nodiscard]] static std::vector<double> normalizeFeatures(const std::vector<std::vector<double>>& embeddings,
                                                               std::size_t dimension);
    // The Euclidean distance between unit vectors with cosine similarity
    // `threshold` (clamped to [-1, 1]); infinity for NaN, so that all join.
    [[nodiscard]] double convertThresholdToDistance(double threshold) const;
    // Labels from cutting `linkage` (count - 1 rows of four values) from the
    // root down, taking each whole subtree whose merges all lie at most
    // `distanceThreshold` apart. Malformed rows never index outside the node
    // tables; points they leave unreached get labels of their own.
    [[nodiscard]] static std::vector<int> assignmentsFromDendrogram(std::span<const double> linkage, std::size_t count,
                                                                    double distanceThreshold);
    // Renumbers labels in order of first appearance.
    [[nodiscard]] static std::vector<int> remapClusterIds(const std::vector<int>& labels);
};

}  // namespace sonavex
