// The LS-EEND front end for a live stream: takes audio in pieces of any size
// and returns each model frame as soon as its right context exists, then the
// rest of the stream at finalize(). It holds only the audio of the next
// analysis frame and the normalised frames the next model frame needs, so
// its memory stays flat however long the stream runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Sonavex/diarization/lseend/LSEENDFeatureConfig.h"
#include "Sonavex/diarization/lseend/LSEENDMatrix.h"
#include "Sonavex/diarization/lseend/LSEENDModelMetadata.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"

namespace sonavex {

class LSEENDStreamingFeatureExtractor {
public:
    // Without a spectrogram it makes its own. Throws
    // LSEENDError::invalidMetadata for a configuration it cannot serve.
    explicit LSEENDStreamingFeatureExtractor(const LSEENDModelMetadata& metadata,
                                             std::shared_ptr<AudioMelSpectrogram> spectrogram = nullptr);

    // The next samples of the stream (mono, at the configured rate) → the
    // model frames that became complete, `inputDim` columns each. Throws
    // LSEENDError::unsupportedAudio if its buffers no longer hold what a
    // frame needs.
    [[nodiscard]] LSEENDMatrix pushAudio(std::span<const float> samples);
    // The frames left once the stream is cut to whole blocks of hop ×
    // subsampling samples. The extractor serves one stream: it is not reset.
    [[nodiscard]] LSEENDMatrix finalize();

    [[nodiscard]] const LSEENDFeatureConfig& config() const noexcept { return config_; }
    [[nodiscard]] const std::shared_ptr<AudioMelSpectrogram>& spectrogram() const noexcept { return spectrogram_; }
    // Samples and normalised frames held right now.
    [[nodiscard]] std::size_t bufferedSamples() const noexcept { return audioBuffer_.size(); }
    [[nodiscard]] std::int64_t bufferedFeatureRows() const noexcept { return baseFeatureRows_; }

private:
    void appendSTFTFrames(std::int64_t targetFrameCount, bool allowRightPad,
                          std::optional<std::int64_t> effectiveTotalSamples);
    [[nodiscard]] std::vector<float> stftSegment(std::int64_t frameStart, std::int64_t frameStop, bool allowRightPad,
                                                 std::optional<std::int64_t> effectiveTotalSamples) const;
    [[nodiscard]] LSEENDMatrix emitModelFrames(bool final, std::optional<std::int64_t> totalSTFTFrames);
    void spliceFrame(std::int64_t centerIndex, std::int64_t maxIndex, float* destination) const;
    void dropConsumedAudio();
    void dropConsumedBaseFeatures();

    LSEENDFeatureConfig config_;
    std::shared_ptr<AudioMelSpectrogram> spectrogram_;
    std::vector<float> audioBuffer_;
    std::int64_t audioStartSample_ = 0;
    std::int64_t totalSamples_ = 0;
    std::int64_t nextSTFTFrame_ = 0;
    std::int64_t nextModelFrame_ = 0;
    std::int64_t baseFeatureStart_ = 0;
    std::vector<float> baseFeatureBuffer_;
    std::int64_t baseFeatureRows_ = 0;
    std::vector<double> cumulativeFeatureSum_;
};

}  // namespace sonavex
