// Streaming LS-EEND features: analysis frames as their spans complete, model
// frames as their right context arrives, everything older dropped.
#include "Sonavex/diarization/lseend/LSEENDStreamingFeatureExtractor.h"

#include <algorithm>
#include <string>

#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDFeatureNormalization.h"

namespace sonavex {

LSEENDStreamingFeatureExtractor::LSEENDStreamingFeatureExtractor(const LSEENDModelMetadata& metadata,
                                                                 std::shared_ptr<AudioMelSpectrogram> spectrogram)
    : config_(metadata), spectrogram_(std::move(spectrogram)) {
    requireServableFeatureConfig(config_);
    if (!spectrogram_) spectrogram_ = makeLSEENDSpectrogram(config_);
    cumulativeFeatureSum_.assign(static_cast<std::size_t>(config_.nMels), 0.0);
}

LSEENDMatrix LSEENDStreamingFeatureExtractor::pushAudio(std::span<const float> samples) {
    if (samples.empty()) return LSEENDMatrix::empty(config_.inputDim);
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
    totalSamples_ += static_cast<std::int64_t>(samples.size());
    const std::int64_t half = config_.nFFT / 2;
    const std::int64_t complete = totalSamples_ > half ? (totalSamples_ - half) / config_.hopLength + 1 : 0;
    appendSTFTFrames(complete, false, std::nullopt);
    return emitModelFrames(false, std::nullopt);
}

LSEENDMatrix LSEENDStreamingFeatureExtractor::finalize() {
    const std::int64_t block = config_.stableBlockSize();
    const std::int64_t effectiveTotal = totalSamples_ / block * block;
    const std::int64_t frames =
        effectiveTotal > 0 ? std::max<std::int64_t>(0, effectiveTotal / config_.hopLength - 1) : 0;
    appendSTFTFrames(frames, true, effectiveTotal);
    return emitModelFrames(true, frames);
}

void LSEENDStreamingFeatureExtractor::appendSTFTFrames(std::int64_t targetFrameCount, bool allowRightPad,
                                                       std::optional<std::int64_t> effectiveTotalSamples) {
    if (nextSTFTFrame_ >= targetFrameCount) return;
    const std::vector<float> segment =
        stftSegment(nextSTFTFrame_, targetFrameCount, allowRightPad, effectiveTotalSamples);
    const std::int64_t newFrames = targetFrameCount - nextSTFTFrame_;
    auto spectrum =
        spectrogram_->computeFlatTransposed(segment, 0.0f, PaddingMode::prePadded, static_cast<int>(newFrames));
    std::vector<float>& frames = spectrum.mel;
    frames.resize(static_cast<std::size_t>(newFrames * config_.nMels));
    normaliseLogMelFrames(frames, nextSTFTFrame_, cumulativeFeatureSum_);
    baseFeatureBuffer_.insert(baseFeatureBuffer_.end(), frames.begin(), frames.end());
    baseFeatureRows_ += newFrames;
    nextSTFTFrame_ = targetFrameCount;
    dropConsumedAudio();
}

std::vector<float> LSEENDStreamingFeatureExtractor::stftSegment(
    std::int64_t frameStart, std::int64_t frameStop, bool allowRightPad,
    std::optional<std::int64_t> effectiveTotalSamples) const {
    if (frameStart >= frameStop) return {};
    const std::int64_t half = config_.nFFT / 2;
    const std::int64_t total = effectiveTotalSamples.value_or(totalSamples_);
    const std::int64_t start = frameStart * config_.hopLength - half;
    const std::int64_t end = (frameStop - 1) * config_.hopLength + config_.nFFT - half;
    const std::int64_t rightPadding = allowRightPad ? std::max<std::int64_t>(0, end - total) : 0;
    const std::int64_t firstReal = std::max<std::int64_t>(0, start);
    if (firstReal < audioStartSample_)
        throw LSEENDError::unsupportedAudio("Audio buffer underflow. Need sample " + std::to_string(firstReal) +
                                            " but buffer starts at " + std::to_string(audioStartSample_) + ".");
    const std::int64_t lastReal = std::max(firstReal, std::min(end, total));

    std::vector<float> segment;
    segment.reserve(
        static_cast<std::size_t>(std::max<std::int64_t>(0, -start) + (lastReal - firstReal) + rightPadding));
    segment.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, -start)), 0.0f);
    const auto from = audioBuffer_.begin() + static_cast<std::ptrdiff_t>(firstReal - audioStartSample_);
    segment.insert(segment.end(), from, from + static_cast<std::ptrdiff_t>(lastReal - firstReal));
    segment.resize(segment.size() + static_cast<std::size_t>(rightPadding), 0.0f);
    return segment;
}

LSEENDMatrix LSEENDStreamingFeatureExtractor::emitModelFrames(bool final, std::optional<std::int64_t> totalSTFTFrames) {
    const std::int64_t width = config_.inputDim;
    const std::int64_t sub = config_.subsampling;
    const std::int64_t ctx = config_.contextRecp;
    std::vector<float> output;
    const auto ready = [&] {
        if (final) return nextModelFrame_ < (*totalSTFTFrames + sub - 1) / sub;
        return nextModelFrame_ * sub + ctx <= nextSTFTFrame_ - 1;
    };
    const std::int64_t lastAllowed = final ? *totalSTFTFrames - 1 : nextSTFTFrame_ - 1;
    while (ready()) {
        output.resize(output.size() + static_cast<std::size_t>(width), 0.0f);
        spliceFrame(nextModelFrame_ * sub, lastAllowed, output.data() + output.size() - width);
        ++nextModelFrame_;
        dropConsumedBaseFeatures();
    }
    const auto rows = static_cast<std::int64_t>(output.size()) / width;
    return LSEENDMatrix::validating(rows, width, std::move(output));
}

void LSEENDStreamingFeatureExtractor::spliceFrame(std::int64_t centerIndex, std::int64_t maxIndex,
                                                  float* destination) const {
    const std::int64_t ctx = config_.contextRecp;
    const std::int64_t bands = config_.nMels;
    const std::int64_t lastHeld = baseFeatureStart_ + baseFeatureRows_ - 1;
    for (std::int64_t i = centerIndex - ctx; i <= centerIndex + ctx; ++i) {
        if (i < 0 || i > maxIndex) continue;
        if (i < baseFeatureStart_ || i > lastHeld)
            throw LSEENDError::unsupportedAudio("Feature buffer underflow. Need frame " + std::to_string(i) +
                                                ", buffer covers [" + std::to_string(baseFeatureStart_) + ", " +
                                                std::to_string(lastHeld) + "].");
        const std::int64_t slot = i - (centerIndex - ctx);
        std::copy_n(baseFeatureBuffer_.data() + (i - baseFeatureStart_) * bands, bands, destination + slot * bands);
    }
}

void LSEENDStreamingFeatureExtractor::dropConsumedAudio() {
    const std::int64_t keep = std::max<std::int64_t>(0, nextSTFTFrame_ * config_.hopLength - config_.nFFT / 2);
    if (keep <= audioStartSample_) return;
    // Never past what was received, so the buffer keeps starting at audioStartSample_.
    const std::int64_t drop =
        std::min<std::int64_t>(keep - audioStartSample_, static_cast<std::int64_t>(audioBuffer_.size()));
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(drop));
    audioStartSample_ += drop;
}

void LSEENDStreamingFeatureExtractor::dropConsumedBaseFeatures() {
    // The final flush may reach past the last computed frame; the buffer
    // then empties and starts at the next frame to come.
    const std::int64_t keep = std::min(
        std::max<std::int64_t>(0, nextModelFrame_ * config_.subsampling - config_.contextRecp), nextSTFTFrame_);
    if (keep <= baseFeatureStart_) return;
    const std::int64_t rows = keep - baseFeatureStart_;
    baseFeatureBuffer_.erase(baseFeatureBuffer_.begin(),
                             baseFeatureBuffer_.begin() + static_cast<std::ptrdiff_t>(rows * config_.nMels));
    baseFeatureRows_ -= rows;
    baseFeatureStart_ = keep;
}

}  // namespace sonavex
