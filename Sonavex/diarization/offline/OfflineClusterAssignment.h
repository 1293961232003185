// The steps of an offline diarization run between clustering and
// reconstruction: which embeddings take part in clustering, one centroid per
// speaker from the clustering result, the nearest centroid of every
// embedding, the per-window table that reconstruction reads, and the
// optional JSON export of the embeddings with their assignments. The
// offline diarizer calls them in that order; none of them keeps state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "Sonavex/diarization/offline/ExportPayload.h"
#include "Sonavex/diarization/offline/SegmentationOutput.h"
#include "Sonavex/diarization/offline/TimedEmbedding.h"
#include "Sonavex/diarization/refinement/VBxOutput.h"
#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

struct OfflineClusterAssignment {
    using Vectors = std::vector<std::vector<double>>;

    // Indices of the embeddings whose embedding256 is wholly finite, in
    // ascending order; every index when none is, so a run never clusters
    // nothing while it has embeddings.
    [[nodiscard]] static std::vector<std::size_t> selectTrainingEmbeddings(
        const std::vector<TimedEmbedding>& timedEmbeddings);

    // The k-means centroids when the speaker-count bounds forced a
    // re-clustering; else the gamma-weighted means of the clusters whose
    // weight in pi exceeds 1e-7; else the means of the agglomerative labels.
    // Empty when none of these gives any. Throws
    // OfflineDiarizationError::processingFailed when the vectors differ in
    // length.
    [[nodiscard]] static Vectors computeCentroids(const Vectors& trainingEmbeddings, const VBxOutput& vbxOutput,
                                                  const std::vector<std::int64_t>& initialClusters);

    // One mean per distinct label, labels ascending; empty when there are no
    // vectors or the label count differs from the vector count. Throws
    // processingFailed when the vectors differ in length.
    [[nodiscard]] static Vectors computeCentroidsFromClusters(const Vectors& embeddings,
                                                              const std::vector<std::int64_t>& clusters);

    // The mean of all vectors as the one centroid; empty without vectors.
    // Throws processingFailed when the vectors differ in length.
    [[nodiscard]] static Vectors computeFallbackCentroids(const Vectors& embeddings);

    // The index of the most cosine-similar centroid for each vector. Ties go
    // to the lower index, a NaN similarity never wins, a centroid of another
    // length scores 0, and without centroids every vector gets 0.
    [[nodiscard]] static std::vector<std::int64_t> assignEmbeddings(const Vectors& embeddingFeatures,
                                                                    const Vectors& centroids);

    // numChunks rows of numSpeakers entries: the centroid assigned to that
    // window's local speaker, or -2 where none was. Embeddings whose window,
    // speaker or assignment is out of range are skipped; a later one for the
    // same window and speaker overwrites an earlier one.
    [[nodiscard]] static std::vector<std::vector<std::int64_t>> buildChunkAssignments(
        const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
        const std::vector<std::int64_t>& assignments, std::int64_t clusterCount);

    // One record per embedding, with its assignment or -1 past the end of
    // the assignments.
    [[nodiscard]] static std::vector<ExportPayload> exportPayloads(const std::vector<TimedEmbedding>& embeddings,
                                                                   const std::vector<std::int64_t>& assignments);

    // Writes the records as a JSON array to `path` and logs "Exported <n>
    // embeddings to <path>". The file is replaced whole or not at all: the
    // bytes go to a private temporary file beside it that is renamed over
    // it, so a failed write leaves an earlier export as it was and no
    // temporary file behind. A record holding NaN or infinity throws
    // OfflineDiarizationError::exportFailed before anything is written; a
    // missing folder or a refused or short write throws
    // std::filesystem::filesystem_error with the system's error code.
    static void exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                 const std::vector<std::int64_t>& assignments, const std::filesystem::path& path,
                                 const AppLogger& logger);
};

}  // namespace sonavex
