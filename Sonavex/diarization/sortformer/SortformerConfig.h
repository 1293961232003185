// The settings of one streaming Sortformer diarization run: the model variant,
// the chunk geometry, the FIFO and speaker-cache sizes, the mel front end and
// the thresholds of the memory update, with the presets that match the hub's
// Sortformer models. The model catalogue reads the presets to tell which model
// file fits a configuration. Sizes count output frames (one per
// subsamplingFactor mel frames) unless a name says otherwise.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Sonavex/shared/ModelNames.h"

namespace sonavex {

struct SortformerConfig {
    std::optional<ModelNames::Sortformer::Variant> modelVariant;
    std::int64_t numSpeakers = 4;
    std::int64_t preEncoderDims = 512;
    std::int64_t subsamplingFactor = 8;
    std::int64_t chunkLen = 6;
    std::int64_t chunkLeftContext = 1;
    std::int64_t chunkRightContext = 7;
    std::int64_t fifoLen = 40;
    std::int64_t spkcacheLen = 188;
    std::int64_t spkcacheUpdatePeriod = 31;
    std::int64_t spkcacheSilFramesPerSpk = 3;
    std::int64_t sampleRate = 16000;
    std::int64_t melWindow = 400;
    std::int64_t melStride = 160;
    std::int64_t melFeatures = 128;
    bool debugMode = false;
    float silenceThreshold = 0.2F;
    float predScoreThreshold = 0.25F;
    float scoresBoostLatest = 0.05F;
    float strongBoostRate = 0.75F;
    float weakBoostRate = 1.5F;
    float minPosScoresRate = 0.5F;
    std::int64_t maxIndex = 99999;

    // The default preset's values, without a variant.
    SortformerConfig() = default;
    // Raises a chunk length below 1 to 1, the cache to at least its silence
    // quota plus one frame per speaker, and bounds the update period to between
    // one chunk and the FIFO plus one chunk. Throws std::invalid_argument when
    // the chunk window, the FIFO or the cache would overflow the sizes derived
    // from them.
    SortformerConfig(std::optional<ModelNames::Sortformer::Variant> modelVariant, std::int64_t chunkLen,
                     std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                     std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                     std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold, float scoresBoostLatest,
                     float strongBoostRate, float weakBoostRate, float minPosScoresRate, bool debugMode);

    bool operator==(const SortformerConfig&) const = default;

    // Seconds per output frame, in single precision (0.08).
    [[nodiscard]] float frameDurationSeconds() const noexcept;
    // Mel frames fed to the model per chunk, contexts included.
    [[nodiscard]] std::int64_t chunkMelFrames() const noexcept;
    // Mel frames of the chunk's own output frames.
    [[nodiscard]] std::int64_t coreFrames() const noexcept;
    // True when both configurations give the model inputs of the same shapes.
    [[nodiscard]] bool isCompatible(const SortformerConfig& other) const noexcept;

    // Built once, on first use. `default` is a keyword, hence defaultConfig.
    static const SortformerConfig& defaultConfig();
    static const SortformerConfig& fastV2();
    static const SortformerConfig& fastV2_1();
    static const SortformerConfig& balancedV2();
    static const SortformerConfig& balancedV2_1();
    static const SortformerConfig& highContextV2();
    static const SortformerConfig& highContextV2_1();
};

namespace ModelNames::Sortformer {
// The preset of the same name as the variant.
const SortformerConfig& defaultConfiguration(Variant variant);
// True when the configuration's chunk window in mel frames, FIFO length and
// speaker-cache length equal the variant's preset; a window whose arithmetic
// overflows matches nothing.
bool isCompatible(Variant variant, const SortformerConfig& config);
// The file name of the configuration's variant; none when it names none.
std::optional<std::string> bundle(const SortformerConfig& config);
}  // namespace ModelNames::Sortformer

}  // namespace sonavex
