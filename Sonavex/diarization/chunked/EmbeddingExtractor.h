// Runs the speaker embedding model once per local-speaker mask over a stretch
// of 16 kHz mono audio and returns one 256-value embedding per mask, exactly
// as the model produced it (whoever compares embeddings normalises them). A
// mask with too little activity, or a model run without a usable output,
// yields the all-zero embedding, which stands for a missing one.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/AppLogger.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class EmbeddingExtractor {
public:
    static constexpr std::size_t embeddingSize = 256;
    // Samples per row of the model's "waveform" input: ten seconds at 16 kHz.
    static constexpr std::int64_t waveformLength = 160000;

    explicit EmbeddingExtractor(platform::MLModel embeddingModel);
    EmbeddingExtractor(const EmbeddingExtractor&) = delete;
    EmbeddingExtractor& operator=(const EmbeddingExtractor&) = delete;

    // One embedding per mask, in mask order. The audio fills the waveform
    // (repeated to ten seconds when shorter); each mask, fitted to the first
    // mask's length, is cut to the frames the audio covers and repeated over
    // the rest. Throws DiarizerError::memoryAllocationFailed before any model
    // run, and the model's errors unchanged (nothing is returned then).
    [[nodiscard]] std::vector<std::vector<float>> getEmbeddings(std::span<const float> audio,
                                                                const std::vector<std::vector<float>>& masks,
                                                                float minActivityThreshold);

    [[nodiscard]] const platform::MLModel& wespeakerModel() const noexcept { return wespeakerModel_; }

private:
    [[nodiscard]] std::vector<float> embeddingFrom(const platform::MLDictionaryFeatureProvider& outputs);

    platform::MLModel wespeakerModel_;
    AppLogger logger_{"EmbeddingExtractor"};
    ANEMemoryOptimizer memoryOptimizer_;
};

}  // namespace sonavex
