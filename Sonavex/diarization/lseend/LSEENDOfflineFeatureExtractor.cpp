// Whole-recording LS-EEND features.
#include "Sonavex/diarization/lseend/LSEENDOfflineFeatureExtractor.h"

#include <algorithm>

#include "Sonavex/diarization/lseend/LSEENDFeatureNormalization.h"

namespace sonavex {

LSEENDOfflineFeatureExtractor::LSEENDOfflineFeatureExtractor(const LSEENDModelMetadata& metadata,
                                                             std::shared_ptr<AudioMelSpectrogram> spectrogram)
    : config_(metadata), spectrogram_(std::move(spectrogram)) {
    requireServableFeatureConfig(config_);
    if (!spectrogram_) spectrogram_ = makeLSEENDSpectrogram(config_);
}

LSEENDMatrix LSEENDOfflineFeatureExtractor::extractFeatures(std::span<const float> audio) {
    const std::int64_t block = config_.stableBlockSize();
    const std::int64_t usable = static_cast<std::int64_t>(audio.size()) / block * block;
    if (usable < 1) return LSEENDMatrix::empty(config_.inputDim);
    const std::int64_t hops = usable / config_.hopLength;
    if (hops <= 1) return LSEENDMatrix::empty(config_.inputDim);
    const std::int64_t frameCount = hops - 1;

    auto spectrum = spectrogram_->computeFlatTransposed(audio.first(static_cast<std::size_t>(usable)), 0.0f,
                                                        PaddingMode::center, static_cast<int>(frameCount));
    std::vector<float>& frames = spectrum.mel;
    frames.resize(static_cast<std::size_t>(frameCount * config_.nMels));
    std::vector<double> sums(static_cast<std::size_t>(config_.nMels), 0.0);
    normaliseLogMelFrames(frames, 0, sums);
    return spliceAndSubsample(frames, config_.nMels, config_.contextRecp, config_.subsampling);
}

LSEENDMatrix LSEENDOfflineFeatureExtractor::spliceAndSubsample(std::span<const float> baseFeatures,
                                                               std::int64_t melCount, std::int64_t contextSize,
                                                               std::int64_t subsampling) {
    const std::int64_t width = melCount * (2 * contextSize + 1);
    const std::int64_t frameCount = melCount > 0 ? static_cast<std::int64_t>(baseFeatures.size()) / melCount : 0;
    const std::int64_t modelFrames = (frameCount + subsampling - 1) / subsampling;
    if (modelFrames <= 0) return LSEENDMatrix::empty(width);
    std::vector<float> values(static_cast<std::size_t>(modelFrames * width), 0.0f);
    for (std::int64_t k = 0; k < modelFrames; ++k) {
        const std::int64_t centre = k * subsampling;
        float* row = values.data() + k * width;
        for (std::int64_t i = std::max<std::int64_t>(0, centre - contextSize);
             i <= std::min(frameCount - 1, centre + contextSize); ++i) {
            const std::int64_t slot = i - (centre - contextSize);
            std::copy_n(baseFeatures.data() + i * melCount, melCount, row + slot * melCount);
        }
    }
    return LSEENDMatrix::validating(modelFrames, width, std::move(values));
}

}  // namespace sonavex
