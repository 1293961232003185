// The metadata document published beside each LS-EEND step model: the
// model's dimensions, its recurrent-state shapes and the front-end geometry,
// with the values the feature extractor and the engine derive from it when
// the document leaves them out.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "Sonavex/diarization/lseend/LSEENDStateShapes.h"

namespace sonavex {

class LSEENDModelMetadata {
public:
    // Decodes a document by its snake_case keys. A missing required key, a
    // value of another type or text that is not JSON throws the JSON
    // library's exception; a document whose derived values do not fit 64-bit
    // integers throws LSEENDError::invalidMetadata naming the field.
    [[nodiscard]] static LSEENDModelMetadata decode(std::string_view document);
    [[nodiscard]] static LSEENDModelMetadata fromJson(const nlohmann::json& json);

    [[nodiscard]] std::int64_t inputDim() const noexcept { return inputDim_; }
    [[nodiscard]] std::int64_t fullOutputDim() const noexcept { return fullOutputDim_; }
    [[nodiscard]] std::int64_t realOutputDim() const noexcept { return realOutputDim_; }
    [[nodiscard]] std::int64_t encoderLayers() const noexcept { return encoderLayers_; }
    [[nodiscard]] std::int64_t decoderLayers() const noexcept { return decoderLayers_; }
    [[nodiscard]] std::int64_t encoderDim() const noexcept { return encoderDim_; }
    [[nodiscard]] std::int64_t numHeads() const noexcept { return numHeads_; }
    [[nodiscard]] std::int64_t keyDim() const noexcept { return keyDim_; }
    [[nodiscard]] std::int64_t headDim() const noexcept { return headDim_; }
    [[nodiscard]] std::int64_t encoderConvCacheLen() const noexcept { return encoderConvCacheLen_; }
    [[nodiscard]] std::int64_t topBufferLen() const noexcept { return topBufferLen_; }
    [[nodiscard]] std::int64_t convDelay() const noexcept { return convDelay_; }
    [[nodiscard]] std::int64_t maxNspks() const noexcept { return maxNspks_; }
    [[nodiscard]] double frameHz() const noexcept { return frameHz_; }
    [[nodiscard]] std::int64_t targetSampleRate() const noexcept { return targetSampleRate_; }
    [[nodiscard]] const std::optional<std::string>& computePrecision() const noexcept { return computePrecision_; }
    [[nodiscard]] const LSEENDStateShapes& stateShapes() const noexcept { return stateShapes_; }
    [[nodiscard]] std::optional<std::int64_t> sampleRate() const noexcept { return sampleRate_; }
    [[nodiscard]] std::optional<std::int64_t> winLength() const noexcept { return winLength_; }
    [[nodiscard]] std::optional<std::int64_t> hopLength() const noexcept { return hopLength_; }
    [[nodiscard]] std::optional<std::int64_t> nFFT() const noexcept { return nFFT_; }
    [[nodiscard]] std::optional<std::int64_t> nMels() const noexcept { return nMels_; }
    [[nodiscard]] std::optional<std::int64_t> contextRecp() const noexcept { return contextRecp_; }
    [[nodiscard]] std::optional<std::int64_t> subsampling() const noexcept { return subsampling_; }
    [[nodiscard]] const std::optional<std::string>& featType() const noexcept { return featType_; }

    // The front end's values, the document's own where it gives them.
    [[nodiscard]] std::int64_t resolvedSampleRate() const noexcept { return sampleRate_.value_or(targetSampleRate_); }
    [[nodiscard]] std::int64_t resolvedWinLength() const noexcept { return winLength_.value_or(200); }
    [[nodiscard]] std::int64_t resolvedHopLength() const noexcept { return hopLength_.value_or(80); }
    [[nodiscard]] std::int64_t resolvedFFTSize() const noexcept { return derived_.fftSize; }
    [[nodiscard]] std::int64_t resolvedContextRecp() const noexcept { return derived_.contextRecp; }
    [[nodiscard]] std::int64_t resolvedMelCount() const noexcept { return derived_.melCount; }
    [[nodiscard]] std::int64_t resolvedSubsampling() const noexcept { return derived_.subsampling; }
    // Audio the model must see beyond a frame before it can report it.
    [[nodiscard]] double streamingLatencySeconds() const noexcept { return derived_.latencySeconds; }

private:
    struct Derived {
        std::int64_t fftSize = 0;
        std::int64_t contextRecp = 0;
        std::int64_t melCount = 0;
        std::int64_t subsampling = 0;
        double latencySeconds = 0.0;
    };

    LSEENDModelMetadata() = default;
    // Derives once at decoding, so a document the numbers cannot hold is
    // refused there and never yields a wrapped value later.
    void derive();

    std::int64_t inputDim_ = 0;
    std::int64_t fullOutputDim_ = 0;
    std::int64_t realOutputDim_ = 0;
    std::int64_t encoderLayers_ = 0;
    std::int64_t decoderLayers_ = 0;
    std::int64_t encoderDim_ = 0;
    std::int64_t numHeads_ = 0;
    std::int64_t keyDim_ = 0;
    std::int64_t headDim_ = 0;
    std::int64_t encoderConvCacheLen_ = 0;
    std::int64_t topBufferLen_ = 0;
    std::int64_t convDelay_ = 0;
    std::int64_t maxNspks_ = 0;
    double frameHz_ = 0.0;
    std::int64_t targetSampleRate_ = 0;
    std::optional<std::string> computePrecision_;
    LSEENDStateShapes stateShapes_;
    std::optional<std::int64_t> sampleRate_;
    std::optional<std::int64_t> winLength_;
    std::optional<std::int64_t> hopLength_;
    std::optional<std::int64_t> nFFT_;
    std::optional<std::int64_t> nMels_;
    std::optional<std::int64_t> contextRecp_;
    std::optional<std::int64_t> subsampling_;
    std::optional<std::string> featType_;
    Derived derived_;
};

}  // namespace sonavex
