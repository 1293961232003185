// Text to 24 kHz audio with the PocketTts models, frame by frame. Per chunk
// the backbone's key/value cache is prefilled with the voice prompt and the
// text; per frame one backbone step gives a transformer output and an
// end-of-speech logit, the flow decoder turns seeded noise into a 32-value
// latent and the streaming Mimi decoder turns that into 1920 samples. The
// caller owns every state; these functions keep none of their own.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Sonavex/tts/pockettts/PocketTtsVoiceData.h"
#include "platform/ml/MLModel.h"
#include "platform/ml/MLMultiArray.h"

namespace sonavex {

// SplitMix64-seeded xoshiro256**: one seed fixes every draw of a synthesis.
class SeededRNG {
public:
    using result_type = std::uint64_t;
    explicit SeededRNG(std::uint64_t seed);
    std::uint64_t next();
    std::uint64_t operator()() { return next(); }
    static constexpr std::uint64_t min() { return 0; }
    static constexpr std::uint64_t max() { return UINT64_MAX; }
    // r drawn uniformly from 0 ... 2^24 inclusive (32-bit multiply and reject).
    std::uint32_t nextUniform24();
    // r × 2^-24, in [0, 1] with both ends possible.
    float nextUnitFloat();

    std::array<std::uint64_t, 4> state{};
};

namespace PocketTtsSynthesizer {

struct KVCacheState {
    std::vector<platform::MLMultiArray> caches;     // per layer [2, 1, 512, 16, 64]
    std::vector<platform::MLMultiArray> positions;  // per layer [1], the write position
};

struct MimiState {
    std::map<std::string, platform::MLMultiArray> tensors;
};

struct SynthesisResult {
    std::vector<std::uint8_t> audio;  // 16-bit mono WAV at 24000 Hz
    std::vector<float> samples;
    int frameCount = 0;
    std::optional<int> eosStep;  // of the last chunk
};

struct FlowLMStepResult {
    platform::MLMultiArray transformerOut;
    float eosLogit = 0.0F;
};

// The compiled models' feature names.
[[nodiscard]] const std::array<std::string, 6>& cacheOutputNames();
[[nodiscard]] const std::array<std::string, 6>& condStepPositionOutputNames();
[[nodiscard]] const std::array<std::string, 6>& flowlmStepPositionOutputNames();
// (state tensor, decoder output) in the order the state is advanced.
[[nodiscard]] const std::array<std::pair<std::string, std::string>, 26>& mimiStateTable();

[[nodiscard]] KVCacheState emptyKVCacheState();
// [1, 1, dim] of values[offset ..< offset + dim]; throws when that is past the end.
[[nodiscard]] platform::MLMultiArray createConditioningToken(std::span<const float> values, std::size_t offset,
                                                             int dim);
void runCondStep(const platform::MLMultiArray& conditioning, KVCacheState& state, const platform::MLModel& model);
// Throws PocketTTSError when the voice prompt's count does not match its
// length or the length is outside 0 ... 250.
void requireValidVoiceData(const PocketTtsVoiceData& voiceData);
// With `stopRequested`, the prefill ends early, its state incomplete, once the
// flag is set: it is checked before each model call.
[[nodiscard]] KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData,
                                          const std::vector<std::vector<float>>& textEmbeddings,
                                          const platform::MLModel& model,
                                          const std::atomic<bool>* stopRequested = nullptr);
[[nodiscard]] FlowLMStepResult runFlowLMStep(const platform::MLMultiArray& sequence,
                                             const platform::MLMultiArray& bosEmb, KVCacheState& state,
                                             const platform::MLModel& model);
[[nodiscard]] std::vector<float> flowDecode(const platform::MLMultiArray& transformerOut, int numSteps,
                                            float temperature, const platform::MLModel& model, SeededRNG& rng);
[[nodiscard]] std::vector<float> runFlowDecoderStep(const platform::MLMultiArray& transformerOut,
                                                    std::span<const float> latent, float s, float t,
                                                    const platform::MLModel& model);
// [1, dim] of the first dim values; throws PocketTTSError when there are fewer.
[[nodiscard]] platform::MLMultiArray reshapeToFlat(const platform::MLMultiArray& array, int dim);

// The decoder's initial state from "constants_bin" of the repository folder.
[[nodiscard]] MimiState loadMimiInitialState(const std::filesystem::path& repository);
[[nodiscard]] std::vector<float> runMimiDecoder(std::span<const float> latent, MimiState& state,
                                                const platform::MLModel& model);
// The first count values as floats; the caller makes sure the array holds them.
[[nodiscard]] std::vector<float> readFloatArray(const platform::MLMultiArray& array, std::size_t count);

// Whole-text synthesis with the model store bound to the current call.
[[nodiscard]] SynthesisResult synthesize(std::string_view text, const std::string& voice, float temperature,
                                         std::optional<std::uint64_t> seed, bool deEss);
[[nodiscard]] SynthesisResult synthesize(std::string_view text, const PocketTtsVoiceData& voiceData, float temperature,
                                         std::optional<std::uint64_t> seed, bool deEss);

}  // namespace PocketTtsSynthesizer
}  // namespace sonavex
