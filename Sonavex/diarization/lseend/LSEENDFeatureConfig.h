// The front-end geometry of an LS-EEND model, copied from its metadata's
// resolved values: how audio becomes log-mel frames, how frames are spliced
// with their neighbours and how many of them make one model frame.
#pragma once

#include <bit>
#include <cstdint>
#include <functional>
#include <memory>

#include "Sonavex/diarization/lseend/LSEENDModelMetadata.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"

namespace sonavex {

// 1 / ln 10 in single precision: natural-log mel values to base 10.
inline constexpr float lseendLogConversionFactor = std::bit_cast<float>(0x3EDE5BD9u);

struct LSEENDFeatureConfig {
    std::int64_t sampleRate = 0;
    std::int64_t winLength = 0;
    std::int64_t hopLength = 0;
    std::int64_t nFFT = 0;
    std::int64_t nMels = 0;
    std::int64_t contextRecp = 0;
    std::int64_t subsampling = 0;
    std::int64_t inputDim = 0;

    LSEENDFeatureConfig() = default;
    explicit LSEENDFeatureConfig(const LSEENDModelMetadata& metadata);

    // Samples that make one model frame.
    [[nodiscard]] std::int64_t stableBlockSize() const noexcept { return hopLength * subsampling; }

    bool operator==(const LSEENDFeatureConfig&) const = default;
};

// Throws LSEENDError::invalidMetadata unless the extractors can serve the
// configuration: positive rate, window, FFT size, hop, mel count and
// subsampling, window and hop within the FFT, a context of 0 or more that
// still holds every frame to drop (subsampling at most 2 × context + 1), an
// input width that takes the spliced frame, and sizes the spectrogram can
// hold.
void requireServableFeatureConfig(const LSEENDFeatureConfig& config);

// The spectrogram the LS-EEND front end runs: periodic Hann window, no
// pre-emphasis, natural log clamped at 1e-10, mel bands from 0 Hz to half the
// rate. Validates the configuration first.
[[nodiscard]] std::shared_ptr<AudioMelSpectrogram> makeLSEENDSpectrogram(const LSEENDFeatureConfig& config);

}  // namespace sonavex

template <>
struct std::hash<sonavex::LSEENDFeatureConfig> {
    std::size_t operator()(const sonavex::LSEENDFeatureConfig& config) const noexcept {
        std::size_t seed = 0;
        for (const std::int64_t value : {config.sampleRate, config.winLength, config.hopLength, config.nFFT,
                                         config.nMels, config.contextRecp, config.subsampling, config.inputDim})
            seed ^= std::hash<std::int64_t>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
        return seed;
    }
};
