// Finds the terms of a custom vocabulary in 16 kHz mono audio with the CTC
// model pair: the mel front end and the encoder run over windows of at most
// 15 s, the encoder's CTC head becomes per-frame log-probabilities, long
// audio is joined by averaging the windows' overlap, and each term's tokens
// are then aligned against the frames. The whole matrix comes back with the
// detections, because the vocabulary rescorer scores its own candidates on
// it. A spotter holds no mutable state; copies share the models.
#pragma once

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "Sonavex/vocabulary/ContextBiasingConstants.h"
#include "Sonavex/vocabulary/CtcLogProbResult.h"
#include "Sonavex/vocabulary/CtcModels.h"
#include "Sonavex/vocabulary/CustomVocabularyContext.h"
#include "Sonavex/vocabulary/SpotKeywordsResult.h"

namespace sonavex {

class CtcKeywordSpotter {
public:
    static constexpr int sampleRate = 16000;
    // The mel model's fixed input length (15 s).
    static constexpr int maxModelSamples = 240000;
    static constexpr int chunkOverlapSamples = 32000;
    static constexpr float temperature = ContextBiasingConstants::ctcTemperature;
    static constexpr float blankBias = ContextBiasingConstants::blankBias;

    CtcKeywordSpotter(CtcModels models, int blankId) : models_(std::move(models)), blankId_(blankId) {}

    [[nodiscard]] int blankId() const noexcept { return blankId_; }
    [[nodiscard]] const CtcModels& models() const noexcept { return models_; }

    // Runs the models over the audio (in overlapping windows beyond 15 s) and
    // spots every usable term. Empty audio runs no model. Throws
    // ASRError::processingFailed when a model lacks an output the spotter
    // needs or gives one it cannot read, and passes platform::MLError on.
    [[nodiscard]] SpotKeywordsResult spotKeywordsWithLogProbs(std::span<const float> audioSamples,
                                                              const CustomVocabularyContext& customVocabulary,
                                                              std::optional<float> minScore = std::nullopt) const;

    // Spots every usable term on a matrix already computed. Terms shorter
    // than the context's minimum length, or without token ids, are skipped.
    // Without a minimum score each term must reach -15; with one, the score
    // is relaxed by one per token beyond three.
    [[nodiscard]] SpotKeywordsResult spotKeywordsFromLogProbs(const std::vector<std::vector<float>>& logProbs,
                                                              double frameDuration,
                                                              const CustomVocabularyContext& customVocabulary,
                                                              std::optional<float> minScore = std::nullopt) const;

    // Log-softmax of each frame in 32-bit floats (empty frames stay empty),
    // then the blank lowered by the bias when it is not 0 and the blank is
    // within the frame.
    [[nodiscard]] static std::vector<std::vector<float>> applyLogSoftmax(
        const std::vector<std::vector<float>>& rawLogits, int blankId, float temperature, float blankBias);

    // The log-probabilities of audio longer than one window: windows of
    // 240000 samples every 208000, joined by averaging their overlap.
    [[nodiscard]] CtcLogProbResult computeLogProbsChunked(std::span<const float> audioSamples) const;
    // One model pass over at most one window of samples, trimmed to the
    // frames that cover them.
    [[nodiscard]] CtcLogProbResult computeWithStagedModels(std::span<const float> audioSamples) const;

private:
    [[nodiscard]] platform::MLMultiArray prepareAudioArray(std::span<const float> validSamples) const;
    [[nodiscard]] std::vector<std::vector<float>> makeLogProbs(const platform::MLMultiArray& ctcOutput) const;

    CtcModels models_;
    int blankId_;
};

}  // namespace sonavex
