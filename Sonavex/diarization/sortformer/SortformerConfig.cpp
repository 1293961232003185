// The six Sortformer presets and the checks that pair a configuration with a
// model file.
#include "Sonavex/diarization/sortformer/SortformerConfig.h"

#include <algorithm>
#include <stdexcept>

namespace sonavex {

namespace {

using ModelNames::Sortformer::Variant;

SortformerConfig preset(Variant variant, std::int64_t chunkLen, std::int64_t chunkRightContext, std::int64_t fifoLen,
                        std::int64_t spkcacheUpdatePeriod) {
    SortformerConfig config;
    config.modelVariant = variant;
    config.chunkLen = chunkLen;
    config.chunkLeftContext = 1;
    config.chunkRightContext = chunkRightContext;
    config.fifoLen = fifoLen;
    config.spkcacheLen = 188;
    config.spkcacheUpdatePeriod = spkcacheUpdatePeriod;
    return config;
}

std::optional<std::int64_t> chunkWindow(const SortformerConfig& config) {
    std::int64_t frames = 0;
    std::int64_t window = 0;
    if (__builtin_add_overflow(config.chunkLen, config.chunkLeftContext, &frames) ||
        __builtin_add_overflow(frames, config.chunkRightContext, &frames) ||
        __builtin_mul_overflow(frames, config.subsamplingFactor, &window))
        return std::nullopt;
    return window;
}

bool fits(std::int64_t value, std::int64_t factor) {
    std::int64_t product = 0;
    return !__builtin_mul_overflow(value, factor, &product);
}

}  // namespace

SortformerConfig::SortformerConfig(std::optional<Variant> modelVariant, std::int64_t chunkLen,
                                   std::int64_t chunkLeftContext, std::int64_t chunkRightContext, std::int64_t fifoLen,
                                   std::int64_t spkcacheLen, std::int64_t spkcacheUpdatePeriod, float silenceThreshold,
                                   std::int64_t spkcacheSilFramesPerSpk, float predScoreThreshold,
                                   float scoresBoostLatest, float strongBoostRate, float weakBoostRate,
                                   float minPosScoresRate, bool debugMode)
    : modelVariant(modelVariant),
      chunkLeftContext(chunkLeftContext),
      chunkRightContext(chunkRightContext),
      fifoLen(fifoLen),
      spkcacheSilFramesPerSpk(spkcacheSilFramesPerSpk),
      debugMode(debugMode),
      silenceThreshold(silenceThreshold),
      predScoreThreshold(predScoreThreshold),
      scoresBoostLatest(scoresBoostLatest),
      strongBoostRate(strongBoostRate),
      weakBoostRate(weakBoostRate),
      minPosScoresRate(minPosScoresRate) {
    this->chunkLen = std::max<std::int64_t>(1, chunkLen);
    std::int64_t quota = 0;
    if (__builtin_add_overflow(spkcacheSilFramesPerSpk, 1, &quota) || !fits(quota, 4))
        throw std::invalid_argument("Sortformer silence frames per speaker out of range");
    this->spkcacheLen = std::max(spkcacheLen, quota * 4);
    std::int64_t fifoAndChunk = 0;
    if (__builtin_add_overflow(fifoLen, this->chunkLen, &fifoAndChunk))
        throw std::invalid_argument("Sortformer FIFO length out of range");
    this->spkcacheUpdatePeriod = std::max(this->chunkLen, std::min(fifoAndChunk, spkcacheUpdatePeriod));
    // Every size the state and the model arrays derive from these must fit:
    // the chunk window in mel frames and the memories in embedding values.
    std::int64_t cacheAndPeriod = 0;
    if (!chunkWindow(*this) || chunkLeftContext < 0 || chunkRightContext < 0 || fifoLen < 0 ||
        __builtin_add_overflow(this->spkcacheLen, this->spkcacheUpdatePeriod, &cacheAndPeriod) ||
        !fits(cacheAndPeriod, preEncoderDims) || !fits(fifoAndChunk, preEncoderDims) ||
        !fits(*chunkWindow(*this), melFeatures))
        throw std::invalid_argument("Sortformer configuration sizes out of range");
}

float SortformerConfig::frameDurationSeconds() const noexcept {
    return static_cast<float>(subsamplingFactor) * static_cast<float>(melStride) / static_cast<float>(sampleRate);
}

std::int64_t SortformerConfig::chunkMelFrames() const noexcept {
    return (chunkLen + chunkLeftContext + chunkRightContext) * subsamplingFactor;
}

std::int64_t SortformerConfig::coreFrames() const noexcept {
    return chunkLen * subsamplingFactor;
}

bool SortformerConfig::isCompatible(const SortformerConfig& other) const noexcept {
    // Sizes assigned after construction may overflow the window; such a
    // configuration matches nothing.
    const auto window = chunkWindow(*this);
    return window && window == chunkWindow(other) && fifoLen == other.fifoLen && spkcacheLen == other.spkcacheLen;
}

const SortformerConfig& SortformerConfig::defaultConfig() {
    return fastV2_1();
}

const SortformerConfig& SortformerConfig::fastV2() {
    static const SortformerConfig config = preset(Variant::fastV2, 6, 7, 40, 31);
    return config;
}

const SortformerConfig& SortformerConfig::fastV2_1() {
    static const SortformerConfig config = preset(Variant::fastV2_1, 6, 7, 40, 31);
    return config;
}

const SortformerConfig& SortformerConfig::balancedV2() {
    static const SortformerConfig config = preset(Variant::balancedV2, 6, 7, 188, 144);
    return config;
}

const SortformerConfig& SortformerConfig::balancedV2_1() {
    static const SortformerConfig config = preset(Variant::balancedV2_1, 6, 7, 188, 144);
    return config;
}

const SortformerConfig& SortformerConfig::highContextV2() {
    static const SortformerConfig config = preset(Variant::highContextV2, 340, 40, 40, 340);
    return config;
}

const SortformerConfig& SortformerConfig::highContextV2_1() {
    static const SortformerConfig config = preset(Variant::highContextV2_1, 340, 40, 40, 340);
    return config;
}

const SortformerConfig& ModelNames::Sortformer::defaultConfiguration(Variant variant) {
    switch (variant) {
        case Variant::fastV2: return SortformerConfig::fastV2();
        case Variant::fastV2_1: return SortformerConfig::fastV2_1();
        case Variant::balancedV2: return SortformerConfig::balancedV2();
        case Variant::balancedV2_1: return SortformerConfig::balancedV2_1();
        case Variant::highContextV2: return SortformerConfig::highContextV2();
        case Variant::highContextV2_1: return SortformerConfig::highContextV2_1();
    }
    return SortformerConfig::fastV2_1();
}

bool ModelNames::Sortformer::isCompatible(Variant variant, const SortformerConfig& config) {
    return config.isCompatible(defaultConfiguration(variant));
}

std::optional<std::string> ModelNames::Sortformer::bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant);
}

}  // namespace sonavex
