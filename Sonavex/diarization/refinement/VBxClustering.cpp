#include "Sonavex/diarization/refinement/VBxClustering.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "Sonavex/asr/ASRError.h"
#include "Sonavex/diarization/offline/PLDATransform.h"
#include "Sonavex/diarization/refinement/KMeansClustering.h"
#include "Sonavex/shared/NumberText.h"

namespace sonavex {

namespace {

constexpr double logTwoPi = 1.8378770664093453;
constexpr double minimumPhi = 1e-12;
constexpr double minimumPrecision = 1e-12;
constexpr double largestVariance = 1e12;
constexpr double minimumWeight = 1e-8;
// k-means stands in for VBx when the speaker count is out of bounds.
constexpr std::int64_t kmeansIterations = 100;

bool isUsableSum(double sum) {
    return sum > 0.0 && std::isfinite(sum);
}

// Scales a row to sum to one, or makes it uniform when its sum is unusable.
void normalizeRow(double* row, std::size_t length) {
    double sum = 0.0;
    for (std::size_t s = 0; s < length; ++s) sum += row[s];
    if (isUsableSum(sum)) {
        for (std::size_t s = 0; s < length; ++s) row[s] /= sum;
    } else {
        std::fill(row, row + length, 1.0 / static_cast<double>(length));
    }
}

// softmax(factor x row), uniform when the exponentials do not sum to a usable value.
void sharpenRow(double* row, std::size_t length, double factor) {
    double largest = -std::numeric_limits<double>::infinity();
    for (std::size_t s = 0; s < length; ++s) {
        row[s] *= factor;
        largest = std::max(largest, row[s]);
    }
    double sum = 0.0;
    for (std::size_t s = 0; s < length; ++s) {
        row[s] = std::exp(row[s] - largest);
        sum += row[s];
    }
    if (isUsableSum(sum)) {
        for (std::size_t s = 0; s < length; ++s) row[s] /= sum;
    } else {
        std::fill(row, row + length, 1.0 / static_cast<double>(length));
    }
}

std::int64_t indexOfLargest(const std::vector<double>& row) {
    if (row.size() < 2) return 0;
    std::size_t best = 0;
    for (std::size_t s = 1; s < row.size(); ++s) {
        if (row[s] > row[best]) best = s;
    }
    return static_cast<std::int64_t>(best);
}

std::string histogramText(const std::map<int, std::int64_t>& histogram) {
    if (histogram.empty()) return "[:]";
    std::string text = "[";
    for (const auto& [label, count] : histogram) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(label) + ": " + std::to_string(count);
    }
    return text + "]";
}

}  // namespace

VBxClustering::VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform)
    : VBxClustering(std::move(config), pldaTransform.phiParameters()) {}

VBxClustering::VBxClustering(OfflineDiarizerConfig config, std::vector<double> phiParameters)
    : config_(std::move(config)), phiParameters_(std::move(phiParameters)) {}

VBxOutput VBxClustering::refine(const std::vector<std::vector<double>>& rhoFeatures,
                                const std::vector<int>& initialClusters) const {
    if (rhoFeatures.empty()) return {};
    const std::size_t dimension = rhoFeatures.front().size();
    if (dimension == 0) {
        logger.error("VBx received empty feature vectors");
        return {};
    }
    const std::size_t frames = rhoFeatures.size();
    for (std::size_t index = 1; index < frames; ++index) {
        if (rhoFeatures[index].size() < dimension) {
            logger.error("VBx rho vector " + std::to_string(index) + " has " +
                         std::to_string(rhoFeatures[index].size()) + " values where " + std::to_string(dimension) +
                         " were expected; refinement skipped");
            return {};
        }
    }

    const platform::SignpostScope interval(signposter, "VBx Clustering Algorithm");

    std::vector<double> phi = phiParameters_;
    if (phi.size() != dimension) {
        logger.warning("PLDA psi dimension (" + std::to_string(phi.size()) + ") mismatches rho dimension (" +
                       std::to_string(dimension) + "); falling back to identity");
        phi.assign(dimension, 1.0);
    }

    // Labels past the last rho vector have no frame to warm-start.
    const std::size_t labelCount = std::min(initialClusters.size(), frames);
    if (initialClusters.size() > frames) {
        logger.error("VBx received " + std::to_string(initialClusters.size()) + " initial labels for " +
                     std::to_string(frames) + " rho vectors; the extra labels are ignored");
    }
    std::map<int, std::int64_t> histogram;
    for (std::size_t j = 0; j < labelCount; ++j) ++histogram[initialClusters[j]];
    const std::size_t speakers = std::max<std::size_t>(1, histogram.size());
    logger.debug("VBx warm start clusters: " + std::to_string(speakers) + " histogram: " + histogramText(histogram));

    std::vector<double> features(frames * dimension);
    for (std::size_t t = 0; t < frames; ++t) {
        std::copy_n(rhoFeatures[t].begin(), dimension, features.begin() + static_cast<std::ptrdiff_t>(t * dimension));
    }

    std::vector<double> initialGamma(frames * speakers, 0.0);
    if (initialClusters.empty()) {
        std::fill(initialGamma.begin(), initialGamma.end(), 1.0 / static_cast<double>(speakers));
    } else {
        const auto lastCluster = static_cast<long long>(speakers - 1);
        for (std::size_t j = 0; j < labelCount; ++j) {
            const long long cluster = std::clamp<long long>(initialClusters[j], 0, lastCluster);
            initialGamma[j * speakers + static_cast<std::size_t>(cluster)] = 1.0;
        }
    }

    Inference inference;
    try {
        inference = runVBx(features, frames, dimension, phi, initialGamma, speakers, config_.vbx.maxIterations,
                           config_.vbx.convergenceTolerance, config_.clustering.warmStartFa,
                           config_.clustering.warmStartFb, initialSmoothing);
    } catch (const ASRError& error) {
        logger.error(std::string("VBx failed to prepare BLAS arguments: ") + error.what());
        inference = {std::move(initialGamma), std::vector<double>(speakers, 1.0 / static_cast<double>(speakers)), {}};
    }

    std::vector<std::vector<double>> gamma = reshapeGamma(inference.gamma, frames, speakers);
    std::vector<std::int64_t> hardLabels;
    hardLabels.reserve(gamma.size());
    for (const std::vector<double>& row : gamma) hardLabels.push_back(indexOfLargest(row));

    if (inference.pi.empty()) {
        logger.debug("VBx mixture weights unavailable");
    } else {
        const auto [smallest, largest] = std::minmax_element(inference.pi.begin(), inference.pi.end());
        logger.debug("VBx mixture weights – min: " + numberText(*smallest) + ", max: " + numberText(*largest) +
                     ", count: " + std::to_string(speakers));
    }

    return VBxOutput(std::move(gamma), std::move(inference.pi), {std::move(hardLabels)}, {},
                     static_cast<std::int64_t>(speakers), std::move(inference.elbos));
}

VBxOutput VBxClustering::refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                               const std::vector<std::vector<double>>& trainingEmbeddings,
                                               const std::vector<int>& initialClusters,
                                               const std::optional<SpeakerCountConstraints>& constraints,
                                               std::optional<std::uint64_t> kmeansSeed) const {
    VBxOutput output = refine(rhoFeatures, initialClusters);
    const std::int64_t found = output.numClusters;
    if (!constraints || (constraints->minSpeakers <= found && found <= constraints->maxSpeakers)) return output;

    const std::int64_t target = found < constraints->minSpeakers ? constraints->minSpeakers : constraints->maxSpeakers;
    logger.info("Speaker count " + std::to_string(found) + " outside bounds [" +
                std::to_string(constraints->minSpeakers) + ", " + std::to_string(constraints->maxSpeakers) +
                "]; re-clustering to " + std::to_string(target));
    KMeansClustering::Result kmeans =
        KMeansClustering::clusterWithCentroids(trainingEmbeddings, target, kmeansIterations, kmeansSeed);
    return VBxOutput(std::move(output.gamma), std::move(output.pi), {std::move(kmeans.clusters)},
                     std::move(kmeans.centroids), target, std::move(output.elbos), true, found);
}

void VBxClustering::checkBlasSizes(std::uint64_t frameCount, std::uint64_t speakerCount, std::uint64_t dimension) {
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (frameCount > limit) throw ASRError::processingFailed("VBx frame count exceeds supported range");
    if (speakerCount > limit) throw ASRError::processingFailed("VBx speaker count exceeds supported range");
    if (dimension > limit) throw ASRError::processingFailed("VBx feature dimension exceeds supported range");
}

VBxClustering::Inference VBxClustering::runVBx(std::span<const double> features, std::size_t frameCount,
                                               std::size_t dimension, std::span<const double> phi,
                                               std::vector<double> initialGamma, std::size_t speakerCount,
                                               std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                               double initSmoothing) {
    checkBlasSizes(frameCount, speakerCount, dimension);
    const std::size_t T = frameCount;
    const std::size_t S = speakerCount;
    const std::size_t D = dimension;
    if (features.size() < T * D || phi.size() < D || initialGamma.size() < T * S) {
        throw ASRError::processingFailed("VBx arrays are shorter than their sizes");
    }
    if (T == 0 || S == 0 || D == 0) {
        return {std::move(initialGamma),
                std::vector<double>(S, 1.0 / static_cast<double>(std::max<std::size_t>(S, 1))),
                {}};
    }

    std::vector<double> gamma = std::move(initialGamma);
    gamma.resize(T * S);
    for (std::size_t t = 0; t < T; ++t) {
        if (initSmoothing >= 0.0) sharpenRow(gamma.data() + t * S, S, initSmoothing);
        normalizeRow(gamma.data() + t * S, S);
    }

    const double uniformWeight = 1.0 / static_cast<double>(S);
    std::vector<double> pi(S, uniformWeight);
    std::vector<double> clampedPhi(D);
    for (std::size_t d = 0; d < D; ++d) clampedPhi[d] = std::max(phi[d], minimumPhi);

    std::vector<double> rho(T * D);
    std::vector<double> frameConstant(T);
    for (std::size_t t = 0; t < T; ++t) {
        double sumOfSquares = 0.0;
        for (std::size_t d = 0; d < D; ++d) {
            const double x = features[t * D + d];
            rho[t * D + d] = x * std::sqrt(clampedPhi[d]);
            sumOfSquares += x * x;
        }
        frameConstant[t] = -0.5 * (static_cast<double>(D) * logTwoPi + sumOfSquares);
    }

    std::vector<double> elbos;
    if (maxIterations <= 0) return {std::move(gamma), std::move(pi), std::move(elbos)};

    // Every working array of the iterations, allocated once.
    const std::vector<double> ones(T, 1.0);
    std::vector<double> counts(S);
    std::vector<double> invL(S * D);
    std::vector<double> gammaRho(S * D);
    std::vector<double> alpha(S * D);
    std::vector<double> quadratic(S);
    std::vector<double> logp(T * S);
    std::vector<double> logPi(S);
    elbos.reserve(static_cast<std::size_t>(std::min<std::int64_t>(maxIterations, 1024)));

    const auto rows = static_cast<blasint>(T);
    const auto columns = static_cast<blasint>(S);
    const auto depth = static_cast<blasint>(D);
    const double ratio = Fa / Fb;

    for (std::int64_t iteration = 0; iteration < maxIterations; ++iteration) {
        cblas_dgemv(CblasRowMajor, CblasTrans, rows, columns, 1.0, gamma.data(), columns, ones.data(), 1, 0.0,
                    counts.data(), 1);
        for (std::size_t s = 0; s < S; ++s) {
            for (std::size_t d = 0; d < D; ++d) {
                const double precision = 1.0 + ratio * counts[s] * clampedPhi[d];
                invL[s * D + d] = precision <= minimumPrecision ? largestVariance : 1.0 / precision;
            }
        }

        cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, columns, depth, rows, 1.0, gamma.data(), columns,
                    rho.data(), depth, 0.0, gammaRho.data(), depth);
        for (std::size_t s = 0; s < S; ++s) {
            double sum = 0.0;
            for (std::size_t d = 0; d < D; ++d) {
                const std::size_t at = s * D + d;
                alpha[at] = ratio * invL[at] * gammaRho[at];
                sum += (alpha[at] * alpha[at] + invL[at]) * clampedPhi[d];
            }
            quadratic[s] = sum;
        }

        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, columns, depth, 1.0, rho.data(), depth, alpha.data(),
                    depth, 0.0, logp.data(), columns);
        for (std::size_t s = 0; s < S; ++s) logPi[s] = std::log(std::max(pi[s], minimumWeight));

        double totalEvidence = 0.0;
        for (std::size_t t = 0; t < T; ++t) {
            double* row = gamma.data() + t * S;
            const double* likelihood = logp.data() + t * S;
            double largest = -std::numeric_limits<double>::infinity();
            for (std::size_t s = 0; s < S; ++s) {
                row[s] = Fa * (likelihood[s] - 0.5 * quadratic[s] + frameConstant[t]) + logPi[s];
                largest = std::max(largest, row[s]);
            }
            double sum = 0.0;
            for (std::size_t s = 0; s < S; ++s) {
                row[s] = std::exp(row[s] - largest);
                sum += row[s];
            }
            if (isUsableSum(sum)) {
                for (std::size_t s = 0; s < S; ++s) row[s] /= sum;
                totalEvidence += largest + std::log(sum);
            } else {
                std::fill(row, row + S, uniformWeight);
                totalEvidence += largest;
            }
        }

        std::fill(pi.begin(), pi.end(), 0.0);
        for (std::size_t t = 0; t < T; ++t) {
            for (std::size_t s = 0; s < S; ++s) pi[s] += gamma[t * S + s];
        }
        normalizeRow(pi.data(), S);

        double logVariances = 0.0;
        double variances = 0.0;
        double squaredMeans = 0.0;
        for (std::size_t at = 0; at < S * D; ++at) {
            logVariances += std::log(invL[at]);
            variances += invL[at];
            squaredMeans += alpha[at] * alpha[at];
        }
        const double elbo =
            totalEvidence + (Fb / 2.0) * (logVariances - variances - squaredMeans + static_cast<double>(S * D));

        const bool settled = iteration > 0 && std::abs(elbo - elbos.back()) < epsilon;
        elbos.push_back(elbo);
        if (settled) break;
    }
    return {std::move(gamma), std::move(pi), std::move(elbos)};
}

std::vector<std::vector<double>> VBxClustering::reshapeGamma(std::span<const double> gamma, std::size_t frameCount,
                                                             std::size_t speakerCount) {
    std::vector<std::vector<double>> rows;
    rows.reserve(frameCount);
    for (std::size_t t = 0; t < frameCount; ++t) {
        const std::size_t begin = std::min(gamma.size(), t * speakerCount);
        const std::size_t end = std::min(gamma.size(), begin + speakerCount);
        rows.emplace_back(gamma.begin() + static_cast<std::ptrdiff_t>(begin),
                          gamma.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return rows;
}

}  // namespace sonavex
