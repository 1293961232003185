// One Kokoro chunk from phonemes to audio: the token capacities of the two
// model variants, the variant a chunk is given, its model input ids and the
// single model call that speaks it, plus the crude speed change of chunk
// audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Sonavex/shared/ModelNames.h"
#include "Sonavex/tts/kokoro/TextChunk.h"
#include "platform/ml/MLFeatureProvider.h"

namespace sonavex::KokoroSynthesizer {

using Variant = ModelNames::TTS::Variant;
using Vocabulary = std::unordered_map<std::string, std::int32_t>;

struct TokenCapacities {
    std::int64_t shortCapacity = 0;  // the 5 s variant
    std::int64_t longCapacity = 0;   // the 15 s variant
    [[nodiscard]] std::int64_t capacity(Variant variant) const noexcept {
        return variant == Variant::fifteenSecond ? longCapacity : shortCapacity;
    }
    bool operator==(const TokenCapacities&) const = default;
};

struct ChunkInfoTemplate {
    std::int64_t index = 0;
    std::string text;
    std::int64_t wordCount = 0;
    std::vector<std::string> words;
    std::vector<std::string> atoms;
    std::int64_t pauseAfterMs = 0;
    std::int64_t tokenCount = 0;
    Variant variant = Variant::fiveSecond;
    std::int64_t targetTokens = 0;
};

struct ChunkEntry {
    TextChunk chunk;
    std::vector<std::int32_t> inputIds;  // phoneme ids between two zeros
    ChunkInfoTemplate templateInfo;
};

// The token counts up to which the automatic choice keeps a chunk on the
// 5 s variant, and which the 5 s variant's tail guard acts on.
inline constexpr std::int64_t shortVariantTokenThreshold = 71;
inline constexpr std::int64_t shortNoiseFrames = 120000;
inline constexpr std::int64_t longNoiseFrames = 360000;
inline constexpr std::int64_t noisePhases = 9;

// Both read the model cache bound to the current call (TTSError otherwise).
// With no preference both variants' lengths are fetched at once.
[[nodiscard]] TokenCapacities capacities(std::optional<Variant> preference = std::nullopt);
[[nodiscard]] std::int64_t tokenBudget(std::optional<Variant> preference = std::nullopt);
[[nodiscard]] std::int64_t tokenLength(Variant variant);

[[nodiscard]] Variant selectVariant(std::int64_t tokenCount, std::optional<Variant> preference,
                                    const TokenCapacities& capacities);

[[nodiscard]] std::vector<std::int32_t> phonemesToInputIds(const std::vector<std::string>& phonemes,
                                                           const Vocabulary& vocabulary);
// With the shared vocabulary; its load error passes through.
[[nodiscard]] std::vector<std::int32_t> phonemesToInputIds(const std::vector<std::string>& phonemes);

[[nodiscard]] std::vector<ChunkEntry> buildChunkEntries(const std::vector<TextChunk>& chunks,
                                                        const Vocabulary& vocabulary, std::optional<Variant> preference,
                                                        const TokenCapacities& capacities);

// Samples and the seconds the model call took. The pool gets every rented
// array back whether the call succeeds or fails.
[[nodiscard]] std::pair<std::vector<float>, double> synthesizeChunk(const TextChunk& chunk,
                                                                    const std::vector<std::int32_t>& inputIds,
                                                                    Variant variant, std::int64_t targetTokens,
                                                                    const std::vector<float>& referenceVector);

// Int32 [1, T] arrays made by the pool: the ids cut to T or followed by zeros,
// and 1 in the mask where an id was given.
void fillTokenInputs(const std::vector<std::int32_t>& inputIds, const platform::MLMultiArray& ids,
                     const platform::MLMultiArray& mask);

// The chunk's waveform from a model's outputs: "audio" cut to the predicted
// durations and, for the 5 s variant, by the tail guard; logs its range.
[[nodiscard]] std::vector<float> extractChunkAudio(const platform::MLFeatureProvider& output, Variant variant);

// How many "audio" samples are kept of `audioCount`, given the sum of
// "pred_dur" when the model gave one.
[[nodiscard]] std::int64_t keptSampleCount(std::int64_t audioCount, std::optional<float> predictedFrames,
                                           Variant variant) noexcept;

// xoshiro128+, seeded from the system's random source: far faster than the
// standard engines, and the noise takes only its upper 24 bits.
class SourceNoiseGenerator {
public:
    SourceNoiseGenerator();
    std::uint32_t next() noexcept {
        const std::uint32_t result = state_[0] + state_[3];
        const std::uint32_t shifted = state_[1] << 9;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= shifted;
        state_[3] = (state_[3] << 11) | (state_[3] >> 21);
        return result;
    }
    // k / 2^23 - 1 for a 24-bit k: uniform on [-1, 1).
    float nextUnit() noexcept { return static_cast<float>(next() >> 8) * (2.0f / 16777216.0f) - 1.0f; }

private:
    std::uint32_t state_[4]{};
};

// Fills `destination` with `count` values uniform on [-1, 1] as half floats,
// from a generator seeded once from the system's random source.
void fillSourceNoise(std::uint16_t* destination, std::size_t count);

[[nodiscard]] std::vector<float> adjustSamples(const std::vector<float>& samples, float factor);
// How many times the speed change repeats each sample (1 unless it slows down).
[[nodiscard]] std::size_t speedRepeatCount(float factor);

}  // namespace sonavex::KokoroSynthesizer
