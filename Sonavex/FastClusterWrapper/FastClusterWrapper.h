// Centroid-linkage hierarchical clustering of points in Euclidean space, for
// the offline diarizer's first grouping of speaker embeddings. It keeps the
// points and the centroids of the clusters it forms, never a distance
// matrix, so memory grows linearly with the number of points.
//
// The interface is deliberately plain (buffers, sizes, a status code) and
// nothing is thrown across it: every failure comes back as a status.
#pragma once

#include <cstddef>
#include <cstdint>

// Status codes of fastcluster_compute_centroid_linkage.
inline constexpr std::int32_t kFastClusterSuccess = 0;
inline constexpr std::int32_t kFastClusterInvalidArgument = 1;  // null buffer, or zero dimension with points
inline constexpr std::int32_t kFastClusterTooLarge = 2;         // n or dimension at or above 2^31
inline constexpr std::int32_t kFastClusterOutputTooSmall = 3;   // fewer than 4 (n - 1) output values
inline constexpr std::int32_t kFastClusterOutOfMemory = 4;
inline constexpr std::int32_t kFastClusterNotANumber = 5;  // a NaN distance, or another standard error
inline constexpr std::int32_t kFastClusterUnknownFailure = 255;

// Clusters n points of `dimension` values each, stored row after row at
// `data`. On success writes n - 1 rows of four values to `linkage`, one per
// merge in the order the merges happen: the smaller and the larger merged
// node number (points are nodes 0 ... n - 1, the k-th merge forms node n + k),
// the Euclidean distance between the two centroids, and the size of the new
// cluster. Nothing is written unless the status is 0; n = 0 and n = 1 succeed
// without writing.
extern "C" std::int32_t fastcluster_compute_centroid_linkage(const double* data, std::size_t n, std::size_t dimension,
                                                             double* linkage, std::size_t linkageCapacity) noexcept;
