// The offline diarizer's contract with its two embedding models: the FBank
// model turns a window of audio into filter-bank features and the embedding
// model turns those features plus one speaker's frame weights into a
// 256-value embedding. Construction reads both models' descriptions, refuses
// models without the features this contract needs, and settles the shapes of
// the inputs it builds from the declared, enumerated or ranged shapes. Copies
// share the models and the pool of input arrays.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavex/diarization/offline/OfflineDiarizerConfig.h"
#include "Sonavex/diarization/offline/OfflineEmbeddingPending.h"
#include "Sonavex/diarization/offline/PLDATransform.h"
#include "Sonavex/diarization/offline/SegmentationChunkStream.h"
#include "Sonavex/diarization/offline/SegmentationOutput.h"
#include "Sonavex/diarization/offline/TimedEmbedding.h"
#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioSampleSource.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class OfflineEmbeddingExtractor {
public:
    // Throws OfflineDiarizationError::processingFailed carrying the text it
    // logs at error level when a model lacks a feature the contract needs.
    OfflineEmbeddingExtractor(platform::MLModel fbankModel, platform::MLModel embeddingModel,
                              PLDATransform pldaTransform, OfflineDiarizerConfig config);

    // One batch prediction of the FBank model; one feature array per audio
    // array, in order. Throws processingFailed for a missing or short result,
    // the model's errors unchanged.
    [[nodiscard]] std::vector<platform::MLMultiArray> runFbankBatch(
        const std::vector<platform::MLMultiArray>& audioArrays) const;
    [[nodiscard]] platform::MLMultiArray runFbankModel(const platform::MLMultiArray& audioArray) const;
    // A new zero-filled weights input holding the first weightFrameCount weights.
    [[nodiscard]] platform::MLMultiArray prepareWeightsInput(std::span<const float> weights) const;
    // Every element of the "embedding" output, unnormalised.
    [[nodiscard]] std::vector<float> runEmbeddingModel(const platform::MLMultiArray& fbankFeatures,
                                                       const platform::MLMultiArray& weightsArray) const;
    // One throw-away run of both models on zeros; the first failure is thrown.
    void performEmbeddingWarmup() const;

    // One TimedEmbedding per (window, local speaker) whose mask holds
    // speech, in the order the windows arrive, taking chunks from the stream
    // as segmentation produces them. The source holds the recording at the
    // configuration's sample rate. Throws the stream's, the source's, the
    // models' and the PLDA transform's errors unchanged,
    // OfflineDiarizationError::processingFailed for batches that come back
    // short, DiarizerError::memoryAllocationFailed, and
    // platform::CancellationError when `stop` is requested. On any error the
    // stream is terminated, so that its producer learns the consumer is gone.
    [[nodiscard]] std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                                SegmentationChunkStream& segmentationStream,
                                                                std::stop_token stop = {}) const;
    // The same over a finished segmentation, one chunk per window that has frames.
    [[nodiscard]] std::vector<TimedEmbedding> extractEmbeddings(const AudioSampleSource& audioSource,
                                                                const SegmentationOutput& segmentation,
                                                                std::stop_token stop = {}) const;
    [[nodiscard]] std::vector<TimedEmbedding> extractEmbeddings(std::vector<float> audio,
                                                                const SegmentationOutput& segmentation,
                                                                std::stop_token stop = {}) const;

    // The pending embeddings of one PLDA batch completed with their vectors,
    // in order. Throws processingFailed unless there is one vector per embedding.
    [[nodiscard]] static std::vector<TimedEmbedding> completedEmbeddings(std::vector<OfflineEmbeddingPending> pending,
                                                                         std::vector<std::vector<double>> vectors);

    // Writes "[Profiling] " + message to standard error.
    static void emitProfileLog(const std::string& message) noexcept;

    // Shape rules of construction.
    [[nodiscard]] static std::int64_t resolveElementCount(const platform::MLMultiArrayConstraint* constraint,
                                                          std::int64_t fallback);
    [[nodiscard]] static std::int64_t dimensionHint(const platform::MLMultiArrayConstraint& constraint);
    [[nodiscard]] static std::vector<std::int64_t> sanitizedShape(const platform::MLMultiArrayConstraint& constraint,
                                                                  const std::vector<std::int64_t>& fallback);
    [[nodiscard]] static std::vector<std::int64_t> sanitizedShape(std::span<const std::int64_t> declared,
                                                                  const std::vector<std::int64_t>& fallback);

    // The feature arrays of one FBank batch prediction's results, checked:
    // one result per input, each holding `outputName`. Throws processingFailed.
    [[nodiscard]] static std::vector<platform::MLMultiArray> fbankFeatures(
        std::span<const platform::MLDictionaryFeatureProvider> results, std::size_t inputCount,
        const std::string& outputName);
    // Every element of the `outputName` array as floats. Throws processingFailed.
    [[nodiscard]] static std::vector<float> embeddingValues(const platform::MLFeatureProvider& output,
                                                            const std::string& outputName);

    // The logger of the extraction's profile lines, made on first use.
    [[nodiscard]] static const AppLogger& profilingLogger();

    [[nodiscard]] const platform::MLModel& fbankModel() const noexcept { return fbankModel_; }
    [[nodiscard]] const platform::MLModel& embeddingModel() const noexcept { return embeddingModel_; }
    [[nodiscard]] const PLDATransform& pldaTransform() const noexcept { return pldaTransform_; }
    [[nodiscard]] const OfflineDiarizerConfig& config() const noexcept { return config_; }
    [[nodiscard]] ANEMemoryOptimizer& memoryOptimizer() const noexcept { return *memoryOptimizer_; }
    [[nodiscard]] const std::string& fbankInputName() const noexcept { return fbankInputName_; }
    [[nodiscard]] const std::string& fbankOutputName() const noexcept { return fbankOutputName_; }
    [[nodiscard]] const std::string& fbankFeatureName() const noexcept { return fbankFeatureName_; }
    [[nodiscard]] const std::string& weightInputName() const noexcept { return weightInputName_; }
    [[nodiscard]] const std::vector<std::int64_t>& fbankInputShape() const noexcept { return fbankInputShape_; }
    [[nodiscard]] const std::vector<std::int64_t>& weightInputShape() const noexcept { return weightInputShape_; }
    [[nodiscard]] std::int64_t audioSampleCount() const noexcept { return audioSampleCount_; }
    [[nodiscard]] std::int64_t weightFrameCount() const noexcept { return weightFrameCount_; }
    [[nodiscard]] std::int64_t modelBatchLimit() const noexcept { return modelBatchLimit_; }
    [[nodiscard]] const std::string& embeddingOutputName() const noexcept { return embeddingOutputName_; }

private:
    [[noreturn]] void refuse(const std::string& message) const;

    platform::MLModel fbankModel_;
    platform::MLModel embeddingModel_;
    PLDATransform pldaTransform_;
    OfflineDiarizerConfig config_;
    AppLogger logger_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::string fbankInputName_ = "audio";
    std::string fbankOutputName_ = "fbank_features";
    std::string fbankFeatureName_ = "fbank_features";
    std::string weightInputName_ = "weights";
    std::vector<std::int64_t> fbankInputShape_;
    std::vector<std::int64_t> weightInputShape_;
    std::int64_t audioSampleCount_ = 1;
    std::int64_t weightFrameCount_ = 1;
    std::int64_t modelBatchLimit_ = 1;
    std::string embeddingOutputName_ = "embedding";
};

}  // namespace sonavex
