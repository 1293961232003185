// Refines the agglomerative clustering of a recording's speaker embeddings by
// variational-Bayes inference over their PLDA (rho) vectors: each cluster is
// a speaker with a latent mean, warm-started from the agglomerative labels,
// and the inference alternates between the speakers' posteriors and every
// embedding's responsibilities until the evidence lower bound settles. When
// the caller bounds the number of speakers and the clusters break the
// bounds, the embeddings are re-clustered by k-means instead. Refinement
// never fails: a failure is a log line and a trivial result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sonavex/diarization/offline/OfflineDiarizerConfig.h"
#include "Sonavex/diarization/refinement/SpeakerCountConstraints.h"
#include "Sonavex/diarization/refinement/VBxOutput.h"
#include "Sonavex/shared/AppLogger.h"
#include "platform/foundation/Signposter.h"

namespace sonavex {

class PLDATransform;

class VBxClustering {
public:
    // Reads the clustering's Fa and Fb and the VBx iteration settings of
    // `config`, and the PLDA psi vector (one value per rho dimension).
    VBxClustering(OfflineDiarizerConfig config, const PLDATransform& pldaTransform);
    VBxClustering(OfflineDiarizerConfig config, std::vector<double> phiParameters);

    // The warm start's sharpening of the agglomerative labels.
    static constexpr double initialSmoothing = 7.0;

    // Responsibilities, weights and one hard label per rho vector for as many
    // clusters as `initialClusters` has distinct labels (at least one). The
    // rho vectors must each be at least as long as the first; labels past the
    // last rho vector are ignored.
    [[nodiscard]] VBxOutput refine(const std::vector<std::vector<double>>& rhoFeatures,
                                   const std::vector<int>& initialClusters) const;
    // As `refine`; when `constraints` are given and the number of clusters
    // lies outside them, the labels and centroids come from k-means on
    // `trainingEmbeddings` with the nearest admissible number of clusters.
    // The k-means starts from `kmeansSeed`, or without one from the system's
    // secure random source, so that two calls may then split differently.
    [[nodiscard]] VBxOutput refineWithConstraints(const std::vector<std::vector<double>>& rhoFeatures,
                                                  const std::vector<std::vector<double>>& trainingEmbeddings,
                                                  const std::vector<int>& initialClusters,
                                                  const std::optional<SpeakerCountConstraints>& constraints,
                                                  std::optional<std::uint64_t> kmeansSeed = std::nullopt) const;

    // The inference itself, open so that it can be checked against a plain
    // implementation of the same equations.
    struct Inference {
        std::vector<double> gamma;  // frameCount x speakerCount, row-major
        std::vector<double> pi;
        std::vector<double> elbos;  // one per iteration run
    };
    // `features` and `initialGamma` are row-major frameCount x dimension and
    // frameCount x speakerCount; `phi` has `dimension` values. A negative
    // smoothing factor skips the sharpening; a maxIterations of 0 or less
    // runs no iteration. Throws ASRError::processingFailed when a size does
    // not fit the linear-algebra library's 32-bit sizes.
    [[nodiscard]] static Inference runVBx(std::span<const double> features, std::size_t frameCount,
                                          std::size_t dimension, std::span<const double> phi,
                                          std::vector<double> initialGamma, std::size_t speakerCount,
                                          std::int64_t maxIterations, double epsilon, double Fa, double Fb,
                                          double initSmoothing);
    // The size check of `runVBx`, in the order frames, speakers, dimension.
    static void checkBlasSizes(std::uint64_t frameCount, std::uint64_t speakerCount, std::uint64_t dimension);
    // A flat frameCount x speakerCount array cut into frameCount rows.
    [[nodiscard]] static std::vector<std::vector<double>> reshapeGamma(std::span<const double> gamma,
                                                                       std::size_t frameCount,
                                                                       std::size_t speakerCount);

    [[nodiscard]] const OfflineDiarizerConfig& config() const noexcept { return config_; }
    [[nodiscard]] const std::vector<double>& phiParameters() const noexcept { return phiParameters_; }

    AppLogger logger{"OfflineVBx"};
    platform::Signposter signposter{"com.sonavex.diarization", std::string(platform::Signposter::pointsOfInterest)};

private:
    OfflineDiarizerConfig config_;
    std::vector<double> phiParameters_;
};

}  // namespace sonavex
