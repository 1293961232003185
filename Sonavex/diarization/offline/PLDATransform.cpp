#include "Sonavex/diarization/offline/PLDATransform.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/shared/ZeroCopyFeatureProvider.h"
#include "platform/foundation/CancellationError.h"

namespace sonavex {

namespace {

const std::string embeddingsInput = "embeddings";
const std::string rhoOutput = "rho";

platform::MLDictionaryFeatureProvider::Dictionary embeddingsFeature(const platform::MLMultiArray& array) {
    platform::MLDictionaryFeatureProvider::Dictionary features;
    features.insert_or_assign(embeddingsInput, platform::MLFeatureValue(array));
    return features;
}

}  // namespace

PLDATransform::PLDATransform(platform::MLModel pldaRhoModel, std::vector<double> psi)
    : pldaRhoModel_(std::move(pldaRhoModel)),
      psi_(std::move(psi)),
      memoryOptimizer_(std::make_shared<ANEMemoryOptimizer>()),
      logger_("OfflinePLDA") {}

std::vector<std::vector<double>> PLDATransform::transform(const std::vector<std::vector<float>>& embeddings,
                                                          std::stop_token stop) const {
    if (embeddings.empty()) return {};
    for (const std::vector<float>& embedding : embeddings) {
        if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension_)
            throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension_) +
                                                                "-dim embeddings, got " +
                                                                std::to_string(embedding.size()));
    }
    performWarmup();
    std::vector<std::vector<double>> result;
    result.reserve(embeddings.size());
    const std::span<const std::vector<float>> all(embeddings);
    for (std::size_t start = 0; start < all.size(); start += static_cast<std::size_t>(maxBatchSize_)) {
        platform::checkCancellation(stop);
        const std::size_t count = std::min(all.size() - start, static_cast<std::size_t>(maxBatchSize_));
        std::vector<std::vector<double>> rows = transformBatch(all.subspan(start, count));
        for (auto& row : rows) result.push_back(std::move(row));
    }
    return result;
}

std::vector<double> PLDATransform::transform(std::span<const float> embedding, std::stop_token stop) const {
    if (static_cast<std::int64_t>(embedding.size()) != embeddingDimension_)
        throw OfflineDiarizationError::invalidConfiguration("Expected " + std::to_string(embeddingDimension_) +
                                                            "-dim embedding, got " + std::to_string(embedding.size()));
    std::vector<std::vector<double>> rows =
        transform(std::vector<std::vector<float>>{std::vector<float>(embedding.begin(), embedding.end())}, stop);
    return rows.empty() ? std::vector<double>{} : std::move(rows.front());
}

double PLDATransform::score(std::span<const double> first, std::span<const double> second) const {
    if (static_cast<std::int64_t>(first.size()) != rhoDimension_ || first.size() != second.size()) return 0.0;
    double dot = 0, firstSquares = 0, secondSquares = 0;
    for (std::size_t i = 0; i < first.size(); ++i) {
        dot += first[i] * second[i];
        firstSquares += first[i] * first[i];
        secondSquares += second[i] * second[i];
    }
    const double norms = std::sqrt(firstSquares) * std::sqrt(secondSquares);
    if (!(norms > 0)) return 0.0;
    return dot / norms;
}

void PLDATransform::performWarmup() const {
    try {
        const platform::MLMultiArray input =
            memoryOptimizer_->getPooledBuffer("offline_plda_warmup_embedding_" + std::to_string(embeddingDimension_),
                                              {1, embeddingDimension_}, platform::MLMultiArrayDataType::float32);
        input.fillZero();
        (void)pldaRhoModel_.prediction(ZeroCopyDiarizerFeatureProvider(embeddingsFeature(input)));
    } catch (const std::exception& error) {
        logger_.debug(std::string("PLDA warmup skipped due to error: ") + error.what());
    }
}

std::vector<std::vector<double>> PLDATransform::transformBatch(std::span<const std::vector<float>> embeddings) const {
    if (embeddings.empty()) return {};
    const auto n = static_cast<std::int64_t>(embeddings.size());
    if (n > maxBatchSize_)
        throw OfflineDiarizationError::invalidBatchSize(
            "PldaRho batch size must be <= " + std::to_string(maxBatchSize_) + ", got " + std::to_string(n));
    const platform::MLMultiArray input =
        memoryOptimizer_->createAlignedArray({n, embeddingDimension_}, platform::MLMultiArrayDataType::float32);
    float* const storage = input.data<float>();
    const std::int64_t rowStride = input.strides().front();
    for (std::int64_t j = 0; j < n; ++j)
        std::memcpy(storage + j * rowStride, embeddings[static_cast<std::size_t>(j)].data(),
                    static_cast<std::size_t>(embeddingDimension_) * sizeof(float));

    const platform::MLDictionaryFeatureProvider output =
        pldaRhoModel_.prediction(ZeroCopyDiarizerFeatureProvider(embeddingsFeature(input)));
    const platform::MLMultiArray* rho = output.multiArrayValue(rhoOutput);
    if (rho == nullptr) throw OfflineDiarizationError::processingFailed("PldaRho model did not produce rho output");
    const std::int64_t needed = n * rhoDimension_;
    if (rho->count() < needed)
        throw OfflineDiarizationError::processingFailed("PldaRho model produced rho of shape " +
                                                        platform::bracketedShape(rho->shape()) + " for " +
                                                        std::to_string(n) + " embeddings");

    // Read in row-major order through the strides, so a padded or
    // non-float output is read as what it holds rather than past its end.
    const bool dense = rho->dataType() == platform::MLMultiArrayDataType::float32 && rho->isContiguous();
    const float* source = dense ? rho->data<float>() : nullptr;
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(n));
    for (std::int64_t j = 0; j < n; ++j) {
        std::vector<double>& row = rows[static_cast<std::size_t>(j)];
        const std::int64_t first = j * rhoDimension_;
        if (dense) {
            row.assign(source + first, source + first + rhoDimension_);
        } else {
            row.resize(static_cast<std::size_t>(rhoDimension_));
            for (std::int64_t k = 0; k < rhoDimension_; ++k) row[static_cast<std::size_t>(k)] = rho->value(first + k);
        }
    }
    return rows;
}

}  // namespace sonavex
