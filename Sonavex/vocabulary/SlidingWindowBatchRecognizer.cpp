#include "Sonavex/vocabulary/SlidingWindowBatchRecognizer.h"

namespace sonavex {

namespace {

class AsrManagerRecognizer final : public SlidingWindowBatchRecognizer {
public:
    explicit AsrManagerRecognizer(const ASRConfig& config) : manager_(config) {}

    void initialize(const AsrModels& models) override { manager_.initialize(models); }
    void initializeDecoderState(AudioSource source) override { manager_.initializeDecoderState(source); }
    AsrManager::ChunkResult transcribeChunk(std::span<const float> samples, AudioSource source,
                                            const std::vector<int>& previousTokens, bool isLastChunk,
                                            std::stop_token stop) override {
        return manager_.transcribeChunk(samples, source, previousTokens, isLastChunk, std::move(stop));
    }
    std::string convertTokensToText(std::span<const int> tokens) const override {
        return manager_.convertTokensToText(tokens);
    }
    std::vector<TokenTiming> createTokenTimings(std::span<const int> tokens, std::span<const int> frames,
                                                std::span<const float> confidences) const override {
        return manager_.createTokenTimings(tokens, frames, confidences, {});
    }
    float calculateConfidence(int tokenCount, bool isEmpty, std::span<const float> tokenConfidences) const override {
        return manager_.calculateConfidence(tokenCount, isEmpty, tokenConfidences);
    }

private:
    AsrManager manager_;
};

}  // namespace

SlidingWindowBatchRecognizerFactory asrManagerRecognizerFactory() {
    return [](const ASRConfig& config) { return std::make_unique<AsrManagerRecognizer>(config); };
}

}  // namespace sonavex
