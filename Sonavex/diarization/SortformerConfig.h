// The settings of one streaming Sortformer diarization run: the model variant,
// the chunk geometry, the FIFO and speaker-cache sizes and the mel front end,
// with the six presets that match the hub's Sortformer models. The model
// catalogue reads the presets to tell which model file fits a configuration.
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

    bool operator==(const SortformerConfig&) const = default;

    // Built once, on first use.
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
