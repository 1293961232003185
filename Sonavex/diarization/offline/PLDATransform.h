// Projects 256-value speaker embeddings into the 128-value PLDA space by
// running the PldaRho model on batches of at most 32, and carries the PLDA
// psi vector that VBx clustering reads. The projection is the model's alone.
// Copies share the model and the pool of the warm-up input.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class PLDATransform {
public:
    PLDATransform(platform::MLModel pldaRhoModel, std::vector<double> psi);

    [[nodiscard]] const std::vector<double>& phiParameters() const noexcept { return psi_; }

    // One rho vector per embedding, in order; empty in, nothing run. Throws
    // OfflineDiarizationError::invalidConfiguration for an embedding that is
    // not 256 long (before any prediction), processingFailed for an output
    // without enough "rho" values, the model's errors unchanged, and
    // platform::CancellationError when `stop` is requested before a batch.
    [[nodiscard]] std::vector<std::vector<double>> transform(const std::vector<std::vector<float>>& embeddings,
                                                             std::stop_token stop = {}) const;
    // The rho vector of one embedding, which must be 256 long.
    [[nodiscard]] std::vector<double> transform(std::span<const float> embedding, std::stop_token stop = {}) const;

    // Cosine similarity of two rho vectors; 0 for vectors of the wrong or
    // different lengths or a zero norm.
    [[nodiscard]] double score(std::span<const double> first, std::span<const double> second) const;

    [[nodiscard]] const platform::MLModel& pldaRhoModel() const noexcept { return pldaRhoModel_; }
    [[nodiscard]] std::int64_t embeddingDimension() const noexcept { return embeddingDimension_; }
    [[nodiscard]] std::int64_t rhoDimension() const noexcept { return rhoDimension_; }
    [[nodiscard]] std::int64_t maxBatchSize() const noexcept { return maxBatchSize_; }

private:
    void performWarmup() const;
    [[nodiscard]] std::vector<std::vector<double>> transformBatch(std::span<const std::vector<float>> embeddings) const;

    platform::MLModel pldaRhoModel_;
    std::vector<double> psi_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    AppLogger logger_;
    std::int64_t embeddingDimension_ = 256;
    std::int64_t rhoDimension_ = 128;
    std::int64_t maxBatchSize_ = 32;
};

}  // namespace sonavex
