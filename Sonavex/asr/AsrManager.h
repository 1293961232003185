// The batch recogniser: binds one loaded transducer model set with its
// vocabulary, keeps a decoder state per audio source (microphone, system),
// and turns a file, a PCM buffer or a sample array of any length into one
// ASRResult with token timings and confidence. Public operations lock one
// private mutex only to read or write the recogniser's state; model
// predictions and decoding run outside it, so several calls may overlap.
// Long operations take a stop token and end with platform::CancellationError.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "Sonavex/asr/ASRConfig.h"
#include "Sonavex/asr/ASRResult.h"
#include "Sonavex/asr/AsrModels.h"
#include "Sonavex/asr/ProgressEmitter.h"
#include "Sonavex/asr/TdtDecoderState.h"
#include "Sonavex/asr/TdtHypothesis.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/AudioSource.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class AsrManager {
public:
    // Throws std::runtime_error "Failed to allocate decoder state: ..." when
    // the decoder states cannot be made.
    explicit AsrManager(ASRConfig config = ASRConfig::defaultConfig());
    AsrManager(const AsrManager&) = delete;
    AsrManager& operator=(const AsrManager&) = delete;

    [[nodiscard]] const ASRConfig& config() const noexcept { return config_; }

    // ---- Binding, decoder states, reset

    void initialize(const AsrModels& models);
    [[nodiscard]] bool isAvailable() const;
    // The progress emitter's current session, started when there is none.
    [[nodiscard]] std::shared_ptr<ProgressStream> transcriptionProgressStream();
    // Resets the source's state and runs the decoder once on token 0 with it.
    // ASRError::notInitialized without a decoder model.
    void initializeDecoderState(AudioSource source);
    void resetDecoderState();
    void resetDecoderState(AudioSource source);
    // Fresh decoder states, cached CTC output dropped, shared array pool emptied.
    void resetState();
    // Unbinds the model set; configuration and vocabulary stay.
    void cleanup();
    [[nodiscard]] bool hasCachedCtcLogits() const;
    // Rows of the cached "ctc_logits" ([1, T, V]), at most the valid frames,
    // with the CTC frame duration.
    [[nodiscard]] std::optional<std::pair<std::vector<std::vector<float>>, double>> getCachedCtcRawLogits() const;
    [[nodiscard]] const platform::MLPredictionOptions& predictionOptions() const noexcept { return predictionOptions_; }
    // A copy of the source's decoder state with arrays of its own.
    [[nodiscard]] TdtDecoderState decoderState(AudioSource source) const;
    // The layer count of the bound set's decoder (2 when none is bound).
    [[nodiscard]] int decoderLayers() const;
    [[nodiscard]] std::optional<AsrModelVersion> modelVersion() const;

    // ---- One window

    struct InferenceResult {
        TdtHypothesis hypothesis;
        int encoderSequenceLength = 0;
    };
    struct ChunkResult {
        std::vector<int> tokens;
        std::vector<int> timestamps;
        std::vector<float> confidences;
        int encoderSequenceLength = 0;
    };
    struct FrameAlignedAudio {
        std::vector<float> samples;
        int frameAlignedLength = 0;
    };

    // "audio_signal" [1, N] from the shared array cache (the caller gives it
    // back) and "audio_length" [1] = actualLength or N.
    [[nodiscard]] platform::MLDictionaryFeatureProvider preparePreprocessorInput(
        std::span<const float> samples, std::optional<int> actualLength = std::nullopt) const;
    [[nodiscard]] static platform::MLDictionaryFeatureProvider prepareEncoderInput(
        const platform::MLModel& encoder, const platform::MLFeatureProvider& preprocessorOutput,
        const platform::MLFeatureProvider& originalInput);
    [[nodiscard]] static FrameAlignedAudio frameAlignedAudio(std::vector<float> samples, bool allowAlignment);
    [[nodiscard]] static platform::MLDictionaryFeatureProvider createFeatureProvider(
        const std::vector<std::pair<std::string, platform::MLMultiArray>>& features);

    // Preprocessor, encoder, optional CTC head and decoder over one window;
    // `decoderState` is updated in place.
    [[nodiscard]] InferenceResult executeMLInferenceWithTimings(std::span<const float> samples,
                                                                std::optional<int> originalLength,
                                                                std::optional<int> actualAudioFrames,
                                                                TdtDecoderState& decoderState,
                                                                int contextFrameAdjustment, bool isLastChunk,
                                                                int globalFrameOffset, std::stop_token stop = {});
    // One window of a stream decoded with the source's state, tokens repeated
    // from `previousTokens` removed.
    [[nodiscard]] ChunkResult transcribeChunk(std::span<const float> samples, AudioSource source,
                                              const std::vector<int>& previousTokens, bool isLastChunk,
                                              std::stop_token stop = {});

    [[nodiscard]] std::string convertTokensToText(std::span<const int> tokens) const;
    [[nodiscard]] std::vector<TokenTiming> createTokenTimings(std::span<const int> tokens,
                                                              std::span<const int> timestamps,
                                                              std::span<const float> confidences,
                                                              std::span<const int> tokenDurations) const;
    [[nodiscard]] float calculateConfidence(int tokenCount, bool isEmpty,
                                            std::span<const float> tokenConfidences) const;
    [[nodiscard]] std::pair<std::vector<int>, int> removeDuplicateTokenSequence(const std::vector<int>& previous,
                                                                                const std::vector<int>& current,
                                                                                int maxOverlap) const;

    // ---- Whole recordings

    // Files whose converted length would pass the streaming threshold are
    // streamed through a temporary file; others are converted in memory.
    [[nodiscard]] ASRResult transcribe(const std::filesystem::path& file, AudioSource source,
                                       std::stop_token stop = {});
    [[nodiscard]] ASRResult transcribe(const platform::AudioPCMBuffer& buffer, AudioSource source,
                                       std::stop_token stop = {});
    // 16 kHz mono samples of any length.
    [[nodiscard]] ASRResult transcribe(std::span<const float> samples, AudioSource source, std::stop_token stop = {});
    [[nodiscard]] ASRResult transcribeDiskBacked(const std::filesystem::path& file, AudioSource source,
                                                 std::stop_token stop = {});
    [[nodiscard]] ASRResult transcribeWithState(std::span<const float> samples, AudioSource source,
                                                std::stop_token stop = {});

private:
    struct Bound {
        std::shared_ptr<const AsrModels> models;
        std::shared_ptr<const AsrModels::Vocabulary> vocabulary;
    };
    [[nodiscard]] Bound bound() const;
    [[nodiscard]] bool isAvailableLocked() const;
    [[nodiscard]] int decoderLayersLocked() const;
    [[nodiscard]] TdtDecoderState& stateLocked(AudioSource source);
    void replaceDecoderStatesLocked(int layers);
    void clearCtcCacheLocked();
    void primeBothDecoderStates();
    void reportProgress(double fraction);

    AppLogger logger_{"ASR"};
    const ASRConfig config_;
    AudioConverter audioConverter_;
    const platform::MLPredictionOptions predictionOptions_{};
    ProgressEmitter progressEmitter_;

    mutable std::mutex mutex_;
    std::shared_ptr<const AsrModels> asrModels_;
    std::shared_ptr<const AsrModels::Vocabulary> vocabulary_;
    TdtDecoderState microphoneDecoderState_;
    TdtDecoderState systemDecoderState_;
    std::optional<platform::MLMultiArray> cachedCtcLogits_;
    std::optional<double> cachedCtcFrameDuration_;
    std::optional<int> cachedCtcValidFrames_;
};

}  // namespace sonavex
