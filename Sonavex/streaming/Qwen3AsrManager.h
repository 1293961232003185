// Transcribes a whole recording with the decoder-language-model pair: the
// audio encoder turns windows of 100 log-mel frames into audio embeddings,
// which take the places of the placeholder tokens of a chat-style prompt; the
// stateful decoder reads the prompt in one prefill step and then writes the
// transcript greedily, one token per step, until an end token or the cache's
// token budget. Byte-level pieces are turned back into UTF-8 text.
//
// Every operation is a blocking call from a worker thread and runs one at a
// time on an instance; a model load runs outside that order and is stored
// when done. Each transcription has its own decoder state, so nothing carries
// from one call into the next.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavex/streaming/EncoderMelSpectrogram.h"
#include "Sonavex/streaming/Qwen3AsrConfig.h"
#include "Sonavex/streaming/Qwen3AsrModels.h"
#include "Sonavex/streaming/Qwen3RoPE.h"
#include "platform/ml/MLModelConfiguration.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex {

class Qwen3AsrManager {
public:
    Qwen3AsrManager();
    virtual ~Qwen3AsrManager();
    Qwen3AsrManager(const Qwen3AsrManager&) = delete;
    Qwen3AsrManager& operator=(const Qwen3AsrManager&) = delete;

    // Loads the set with Qwen3AsrModels::load and replaces any earlier one;
    // a failure is passed on and leaves the earlier set in place.
    void loadModels(const std::filesystem::path& folder, platform::MLComputeUnits computeUnits);
    [[nodiscard]] bool modelsLoaded() const;

    // 16 kHz mono samples; `language` is a code or an English name, read
    // leniently (an unknown one is logged and the model detects the
    // language). Fewer than 160 samples fail with generationFailed.
    virtual std::string transcribe(std::span<const float> audioSamples, const std::optional<std::string>& language,
                                   std::int64_t maxNewTokens);
    std::string transcribe(std::span<const float> audioSamples, std::optional<Qwen3AsrConfig::Language> language,
                           std::int64_t maxNewTokens);
    // 128 rows (mel bins) of one value per frame. Another row count fails
    // with generationFailed; a maxNewTokens below 1 gives the empty text
    // without running a model.
    std::string transcribe(const std::vector<std::vector<float>>& melSpectrogram,
                           const std::optional<std::string>& language, std::int64_t maxNewTokens);

    // Steps of a transcription, public for inspection.
    // The chat prompt: system turn (with the language's instruction when one
    // is given), user turn with numAudioFrames placeholders between the audio
    // start and end tokens, and the opening of the assistant turn.
    [[nodiscard]] static std::vector<std::int32_t> buildPromptTokens(std::int64_t numAudioFrames,
                                                                     std::optional<Qwen3AsrConfig::Language> language);
    // Audio-encoder output frames for `melFrames` mel frames: 13 for each
    // whole window of 100, one per 8 frames (rounded up) of a last partial one.
    [[nodiscard]] static std::int64_t audioFrameCount(std::int64_t melFrames);
    // Length of the prompt that a transcription of `sampleCount` samples builds.
    [[nodiscard]] static std::int64_t promptLength(std::int64_t sampleCount,
                                                   std::optional<Qwen3AsrConfig::Language> language);
    // The instruction tokens for one language: 8 identifiers, 9 for Cantonese and Macedonian.
    [[nodiscard]] static const std::vector<std::int32_t>& taskTokens(Qwen3AsrConfig::Language language);
    // The text after the first text-start marker, from the vocabulary's
    // byte-level pieces; ASCII of the pieces when the bytes are not UTF-8;
    // trimmed of whitespace and line breaks.
    [[nodiscard]] static std::string decodeTokens(std::span<const std::int64_t> tokens,
                                                  const std::unordered_map<std::int64_t, std::string>& vocabulary);

private:
    [[nodiscard]] std::vector<std::vector<float>> encodeAudio(const std::vector<std::vector<float>>& melSpectrogram,
                                                              const Qwen3AsrModels& models) const;
    // The prompt's embeddings with the audio embeddings in the placeholders'
    // places, as the decoder's 1 × L × 1024 "hidden_states".
    [[nodiscard]] static platform::MLMultiArray embedAndMerge(std::span<const std::int32_t> promptTokens,
                                                              const std::vector<std::vector<float>>& audioFeatures,
                                                              const Qwen3AsrModels& models);
    [[nodiscard]] std::vector<std::int64_t> generate(const platform::MLMultiArray& hiddenStates,
                                                     std::int64_t promptLength, std::int64_t maxNewTokens,
                                                     const Qwen3AsrModels& models) const;

    // Serialises the operations; a load takes it only to store its result.
    mutable std::mutex operation_;
    std::optional<Qwen3AsrModels> models_;
    Qwen3RoPE rope_;
    EncoderMelSpectrogram melExtractor_;
};

}  // namespace sonavex
