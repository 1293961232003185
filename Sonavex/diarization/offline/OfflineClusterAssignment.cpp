// Centroids and assignments work on 64-bit floats throughout; the embeddings
// are widened once by the caller. The loops are plain so that the compiler
// vectorises them; per call the centroids are normalised once, not once per
// embedding.
#include "Sonavex/diarization/offline/OfflineClusterAssignment.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/shared/FileReplacement.h"

namespace sonavex {

namespace fs = std::filesystem;

namespace {

using Vector = std::vector<double>;
using Vectors = OfflineClusterAssignment::Vectors;

// Every centroid step sums vectors value by value, which is only meaningful
// when they all have the first one's length.
void requireEqualLengths(const Vectors& vectors) {
    if (vectors.empty()) return;
    const std::size_t length = vectors.front().size();
    for (std::size_t i = 1; i < vectors.size(); ++i) {
        if (vectors[i].size() != length) {
            throw OfflineDiarizationError::processingFailed("embedding " + std::to_string(i) + " has " +
                                                            std::to_string(vectors[i].size()) +
                                                            " values where the first has " + std::to_string(length));
        }
    }
}

void addScaled(Vector& sum, const Vector& values, double scale) {
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += scale * values[i];
}

void scale(Vector& values, double factor) {
    for (double& value : values) value *= factor;
}

double dot(const Vector& a, const Vector& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
    return sum;
}

// To unit length; a vector of length 0 (or NaN) stays as it is.
void normalise(Vector& values) {
    const double squaredLength = dot(values, values);
    if (squaredLength > 0) scale(values, 1.0 / std::sqrt(squaredLength));
}

}  // namespace

std::vector<std::size_t> OfflineClusterAssignment::selectTrainingEmbeddings(
    const std::vector<TimedEmbedding>& timedEmbeddings) {
    std::vector<std::size_t> usable;
    // One non-finite value in a projection turns every VBx score into NaN,
    // so both the embedding and its projection must be finite to train on.
    const auto allFinite = [](const auto& values) {
        return std::all_of(values.begin(), values.end(), [](auto value) { return std::isfinite(value); });
    };
    for (std::size_t i = 0; i < timedEmbeddings.size(); ++i) {
        if (allFinite(timedEmbeddings[i].embedding256) && allFinite(timedEmbeddings[i].rho128)) usable.push_back(i);
    }
    if (usable.empty()) {
        usable.resize(timedEmbeddings.size());
        for (std::size_t i = 0; i < usable.size(); ++i) usable[i] = i;
    }
    return usable;
}

Vectors OfflineClusterAssignment::computeCentroids(const Vectors& trainingEmbeddings, const VBxOutput& vbxOutput,
                                                   const std::vector<std::int64_t>& initialClusters) {
    if (trainingEmbeddings.empty()) return {};
    requireEqualLengths(trainingEmbeddings);
    const std::size_t dimension = trainingEmbeddings.front().size();

    if (vbxOutput.wasAdjusted && !vbxOutput.centroids.empty()) return vbxOutput.centroids;

    if (!vbxOutput.gamma.empty() && !vbxOutput.pi.empty()) {
        std::vector<std::size_t> activeClusters;
        for (std::size_t k = 0; k < vbxOutput.pi.size(); ++k)
            if (vbxOutput.pi[k] > 1e-7) activeClusters.push_back(k);
        if (!activeClusters.empty()) {
            const std::size_t rows = std::min(trainingEmbeddings.size(), vbxOutput.gamma.size());
            Vectors centroids;
            centroids.reserve(activeClusters.size());
            for (const std::size_t k : activeClusters) {
                Vector total(dimension, 0.0);
                double weightSum = 0;
                for (std::size_t i = 0; i < rows; ++i) {
                    const auto& responsibilities = vbxOutput.gamma[i];
                    if (k >= responsibilities.size()) continue;
                    const double weight = responsibilities[k];
                    if (!(weight > 0)) continue;
                    addScaled(total, trainingEmbeddings[i], weight);
                    weightSum += weight;
                }
                if (weightSum > 0) {
                    for (double& value : total) value /= weightSum;
                } else {
                    std::fill(total.begin(), total.end(), 0.0);
                }
                centroids.push_back(std::move(total));
            }
            return centroids;
        }
    }

    return computeCentroidsFromClusters(trainingEmbeddings, initialClusters);
}

Vectors OfflineClusterAssignment::computeCentroidsFromClusters(const Vectors& embeddings,
                                                               const std::vector<std::int64_t>& clusters) {
    if (embeddings.empty() || clusters.size() != embeddings.size()) return {};
    requireEqualLengths(embeddings);
    struct RunningMean {
        Vector sum;
        std::size_t count = 0;
    };
    std::map<std::int64_t, RunningMean> byLabel;  // ordered: centroids come out by ascending label
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        RunningMean& mean = byLabel[clusters[i]];
        if (mean.count == 0) mean.sum.assign(embeddings[i].size(), 0.0);
        addScaled(mean.sum, embeddings[i], 1.0);
        ++mean.count;
    }
    Vectors centroids;
    centroids.reserve(byLabel.size());
    for (auto& [label, mean] : byLabel) {
        for (double& value : mean.sum) value /= static_cast<double>(mean.count);
        centroids.push_back(std::move(mean.sum));
    }
    return centroids;
}

Vectors OfflineClusterAssignment::computeFallbackCentroids(const Vectors& embeddings) {
    if (embeddings.empty()) return {};
    requireEqualLengths(embeddings);
    Vector mean(embeddings.front().size(), 0.0);
    for (const Vector& embedding : embeddings) addScaled(mean, embedding, 1.0);
    scale(mean, 1.0 / static_cast<double>(embeddings.size()));
    return {std::move(mean)};
}

std::vector<std::int64_t> OfflineClusterAssignment::assignEmbeddings(const Vectors& embeddingFeatures,
                                                                     const Vectors& centroids) {
    if (embeddingFeatures.empty()) return {};
    std::vector<std::int64_t> assignments(embeddingFeatures.size(), 0);
    if (centroids.empty()) return assignments;

    Vectors unitCentroids;
    unitCentroids.reserve(centroids.size());
    for (const Vector& centroid : centroids) normalise(unitCentroids.emplace_back(centroid));

    Vector unitEmbedding;  // one buffer for every embedding
    for (std::size_t i = 0; i < embeddingFeatures.size(); ++i) {
        unitEmbedding.assign(embeddingFeatures[i].begin(), embeddingFeatures[i].end());
        normalise(unitEmbedding);
        std::size_t best = 0;
        double bestScore = -std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < unitCentroids.size(); ++j) {
            const Vector& centroid = unitCentroids[j];
            const bool comparable = !unitEmbedding.empty() && centroid.size() == unitEmbedding.size();
            const double score = comparable ? dot(unitEmbedding, centroid) : 0.0;
            // Strictly greater: ties keep the lower index and NaN never wins.
            if (score > bestScore) {
                best = j;
                bestScore = score;
            }
        }
        assignments[i] = static_cast<std::int64_t>(best);
    }
    return assignments;
}

std::vector<std::vector<std::int64_t>> OfflineClusterAssignment::buildChunkAssignments(
    const SegmentationOutput& segmentation, const std::vector<TimedEmbedding>& timedEmbeddings,
    const std::vector<std::int64_t>& assignments, std::int64_t clusterCount) {
    const std::int64_t chunks = std::max<std::int64_t>(segmentation.numChunks, 0);
    const std::int64_t speakers = std::max<std::int64_t>(segmentation.numSpeakers, 0);
    std::vector<std::vector<std::int64_t>> table(static_cast<std::size_t>(chunks),
                                                 std::vector<std::int64_t>(static_cast<std::size_t>(speakers), -2));
    const std::size_t count = std::min(timedEmbeddings.size(), assignments.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t chunk = timedEmbeddings[i].chunkIndex;
        const std::int64_t speaker = timedEmbeddings[i].speakerIndex;
        const std::int64_t assignment = assignments[i];
        if (chunk < 0 || chunk >= chunks || speaker < 0 || speaker >= speakers) continue;
        if (assignment < 0 || assignment >= clusterCount) continue;
        table[static_cast<std::size_t>(chunk)][static_cast<std::size_t>(speaker)] = assignment;
    }
    return table;
}

std::vector<ExportPayload> OfflineClusterAssignment::exportPayloads(const std::vector<TimedEmbedding>& embeddings,
                                                                    const std::vector<std::int64_t>& assignments) {
    std::vector<ExportPayload> payloads;
    payloads.reserve(embeddings.size());
    for (std::size_t i = 0; i < embeddings.size(); ++i) {
        const TimedEmbedding& embedding = embeddings[i];
        payloads.push_back({embedding.chunkIndex, embedding.speakerIndex, embedding.startFrame, embedding.endFrame,
                            embedding.startTime, embedding.endTime, embedding.embedding256, embedding.rho128,
                            i < assignments.size() ? assignments[i] : -1});
    }
    return payloads;
}

void OfflineClusterAssignment::exportEmbeddings(const std::vector<TimedEmbedding>& embeddings,
                                                const std::vector<std::int64_t>& assignments, const fs::path& path,
                                                const AppLogger& logger) {
    const std::string bytes = encodeExportPayloads(exportPayloads(embeddings, assignments));

    replaceFileContents(bytes, path);

    logger.info("Exported " + std::to_string(embeddings.size()) + " embeddings to " + path.string());
}

}  // namespace sonavex
