// The LS-EEND front end for a whole recording at once: mean-normalised log10
// mel frames, spliced with their neighbours and subsampled to model frames.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "Sonavex/diarization/lseend/LSEENDFeatureConfig.h"
#include "Sonavex/diarization/lseend/LSEENDMatrix.h"
#include "Sonavex/diarization/lseend/LSEENDModelMetadata.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"

namespace sonavex {

class LSEENDOfflineFeatureExtractor {
public:
    // Without a spectrogram it makes its own. Throws
    // LSEENDError::invalidMetadata for a configuration it cannot serve.
    explicit LSEENDOfflineFeatureExtractor(const LSEENDModelMetadata& metadata,
                                           std::shared_ptr<AudioMelSpectrogram> spectrogram = nullptr);

    // Audio mono at the configured rate; samples after the last whole block
    // of hop × subsampling are ignored. Less than two hops of whole blocks
    // gives no rows (and `inputDim` columns).
    [[nodiscard]] LSEENDMatrix extractFeatures(std::span<const float> audio);

    [[nodiscard]] const LSEENDFeatureConfig& config() const noexcept { return config_; }
    [[nodiscard]] const std::shared_ptr<AudioMelSpectrogram>& spectrogram() const noexcept { return spectrogram_; }

    // Model frame k holds analysis frames k × subsampling − context … k ×
    // subsampling + context; frames outside the list are zeros.
    [[nodiscard]] static LSEENDMatrix spliceAndSubsample(std::span<const float> baseFeatures, std::int64_t melCount,
                                                         std::int64_t contextSize, std::int64_t subsampling);

private:
    LSEENDFeatureConfig config_;
    std::shared_ptr<AudioMelSpectrogram> spectrogram_;
};

}  // namespace sonavex
