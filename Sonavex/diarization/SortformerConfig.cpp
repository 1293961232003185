// The six Sortformer presets and the checks that pair a configuration with a
// model file.
#include "Sonavex/diarization/SortformerConfig.h"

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

}  // namespace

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
    const SortformerConfig& reference = defaultConfiguration(variant);
    const auto window = chunkWindow(config);
    return window && window == chunkWindow(reference) && config.fifoLen == reference.fifoLen &&
           config.spkcacheLen == reference.spkcacheLen;
}

std::optional<std::string> ModelNames::Sortformer::bundle(const SortformerConfig& config) {
    if (!config.modelVariant) return std::nullopt;
    return fileName(*config.modelVariant);
}

}  // namespace sonavex
