// The part of the batch transducer recogniser that the sliding-window
// recogniser uses, behind a small interface so that the window schedule can
// be observed without models. The real one forwards to an AsrManager.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavex/asr/ASRConfig.h"
#include "Sonavex/asr/AsrManager.h"
#include "Sonavex/asr/AsrModels.h"
#include "Sonavex/asr/TokenTiming.h"
#include "Sonavex/shared/AudioSource.h"

namespace sonavex {

class SlidingWindowBatchRecognizer {
public:
    virtual ~SlidingWindowBatchRecognizer() = default;

    virtual void initialize(const AsrModels& models) = 0;
    virtual void initializeDecoderState(AudioSource source) = 0;
    [[nodiscard]] virtual AsrManager::ChunkResult transcribeChunk(std::span<const float> samples, AudioSource source,
                                                                  const std::vector<int>& previousTokens,
                                                                  bool isLastChunk, std::stop_token stop) = 0;
    [[nodiscard]] virtual std::string convertTokensToText(std::span<const int> tokens) const = 0;
    [[nodiscard]] virtual std::vector<TokenTiming> createTokenTimings(std::span<const int> tokens,
                                                                      std::span<const int> frames,
                                                                      std::span<const float> confidences) const = 0;
    [[nodiscard]] virtual float calculateConfidence(int tokenCount, bool isEmpty,
                                                    std::span<const float> tokenConfidences) const = 0;
};

using SlidingWindowBatchRecognizerFactory =
    std::function<std::unique_ptr<SlidingWindowBatchRecognizer>(const ASRConfig&)>;

// Makes recognisers that forward to a new AsrManager with the given settings.
[[nodiscard]] SlidingWindowBatchRecognizerFactory asrManagerRecognizerFactory();

}  // namespace sonavex
