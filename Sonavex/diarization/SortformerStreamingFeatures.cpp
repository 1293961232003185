// Lazy mel computation, chunk cutting and the end-of-stream padding of the
// Sortformer streaming front end.
#include "Sonavex/diarization/SortformerStreamingFeatures.h"

#include <algorithm>
#include <string>

#include "Sonavex/diarization/SortformerError.h"

namespace sonavex {

namespace {

constexpr int melSampleRate = 16000;
constexpr int melBands = 128;
constexpr int melFFTSize = 512;
constexpr int melHop = 160;
constexpr int melWindowLength = 400;

}  // namespace

AudioMelSpectrogram makeSortformerMelSpectrogram() {
    return AudioMelSpectrogram(melSampleRate, melBands, melFFTSize, melHop, melWindowLength, 0.97F, 1, 5.9604645e-08F,
                               LogFloorMode::additive, false);
}

SortformerStreamingFeatures::SortformerStreamingFeatures(const SortformerConfig& config)
    : config_(config), melSpectrogram_(makeSortformerMelSpectrogram()) {
    reset();
}

void SortformerStreamingFeatures::appendAudio(std::span<const float> samples) {
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void SortformerStreamingFeatures::appendSilence(std::int64_t sampleCount) {
    if (sampleCount > 0) audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(sampleCount), 0.0F);
}

std::int64_t SortformerStreamingFeatures::featureFrameCount() const noexcept {
    return static_cast<std::int64_t>(featureBuffer_.size()) / config_.melFeatures;
}

std::int64_t SortformerStreamingFeatures::standardTarget() const noexcept {
    return startFeat_ + (config_.chunkLen + config_.chunkRightContext) * config_.subsamplingFactor;
}

void SortformerStreamingFeatures::preprocessAudioToFeatureTarget(std::int64_t targetFeatureFrames) {
    const auto available = static_cast<std::int64_t>(audioBuffer_.size());
    if (available == 0 || available < config_.melWindow) return;
    const std::int64_t need = targetFeatureFrames - featureFrameCount();
    if (need < 1) return;
    // A target this far off could never be met by the buffered audio anyway.
    if (need > available / config_.melStride + 1) return;
    const std::int64_t required =
        featureBuffer_.empty() ? config_.melWindow + (need - 1) * config_.melStride : need * config_.melStride;
    if (available < required) return;

    // Every frame the buffered audio allows is computed at once, so the next
    // few pieces of audio need no computation of their own.
    const AudioMelSpectrogram::FlatResult result =
        melSpectrogram_.computeFlatTransposed(audioBuffer_, lastAudioSample_, PaddingMode::center);
    const std::int64_t frames = result.melLength;
    if (frames < 1) return;
    featureBuffer_.insert(featureBuffer_.end(), result.mel.begin(),
                          result.mel.begin() + static_cast<std::ptrdiff_t>(frames * config_.melFeatures));

    const std::int64_t consumed = config_.melWindow + (frames - 1) * config_.melStride - melFFTSize;
    if (consumed <= 0) return;
    if (available < consumed) {
        lastAudioSample_ = 0;
        audioBuffer_.clear();
        return;
    }
    lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(consumed - 1)];
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(consumed));
}

std::int64_t SortformerStreamingFeatures::producedMelFramesAvailable() const noexcept {
    const auto available = static_cast<std::int64_t>(audioBuffer_.size());
    if (available < config_.melWindow) return 0;
    return (available + melFFTSize - config_.melWindow) / config_.melStride + 1;
}

std::optional<SortformerStreamingFeatures::Chunk> SortformerStreamingFeatures::getNextChunkFeatures() {
    const std::int64_t core = config_.chunkLen * config_.subsamplingFactor;
    const std::int64_t left = config_.chunkLeftContext * config_.subsamplingFactor;
    const std::int64_t right = config_.chunkRightContext * config_.subsamplingFactor;
    const std::int64_t have = featureFrameCount();

    const std::int64_t end = std::min(have, startFeat_ + core);
    if (startFeat_ >= end) return std::nullopt;
    if (have < end + right) return std::nullopt;

    Chunk chunk;
    chunk.leftOffset = std::min(startFeat_, left);
    const std::int64_t from = startFeat_ - chunk.leftOffset;
    chunk.melLength = end + right - from;
    chunk.mel.assign(featureBuffer_.begin() + static_cast<std::ptrdiff_t>(from * config_.melFeatures),
                     featureBuffer_.begin() + static_cast<std::ptrdiff_t>((end + right) * config_.melFeatures));

    startFeat_ = end;
    const std::int64_t drop = end - left;
    if (drop > 0) {
        featureBuffer_.erase(featureBuffer_.begin(),
                             featureBuffer_.begin() + static_cast<std::ptrdiff_t>(drop * config_.melFeatures));
        startFeat_ -= drop;
    }
    return chunk;
}

std::int64_t SortformerStreamingFeatures::exactFinalizationPaddingSamples(std::int64_t targetEndFrame,
                                                                          std::int64_t emittedFrames) const {
    const std::int64_t remaining = std::max<std::int64_t>(0, targetEndFrame - emittedFrames);
    std::int64_t remainingFeat = 0;
    if (__builtin_mul_overflow(remaining, config_.subsamplingFactor, &remainingFeat))
        throw SortformerError::invalidState("Finalization remaining-frame expansion overflowed for " +
                                            std::to_string(remaining) + " frames.");
    std::int64_t rightFeat = 0;
    if (__builtin_mul_overflow(config_.chunkRightContext, config_.subsamplingFactor, &rightFeat))
        throw SortformerError::invalidState("Finalization right-context expansion overflowed for " +
                                            std::to_string(config_.chunkRightContext) + " frames.");
    std::int64_t targetFeat = 0;
    if (__builtin_add_overflow(startFeat_, remainingFeat, &targetFeat))
        throw SortformerError::invalidState("Finalization target feature frame calculation overflowed at startFeat=" +
                                            std::to_string(startFeat_) + ".");
    if (__builtin_add_overflow(targetFeat, rightFeat, &targetFeat))
        throw SortformerError::invalidState(
            "Finalization target feature frame calculation overflowed after adding right context.");

    const std::int64_t need = targetFeat - featureFrameCount();
    if (need < 1) return 0;
    if (producedMelFramesAvailable() >= need) return 0;

    std::int64_t required = 0;
    if (!featureBuffer_.empty()) {
        if (__builtin_mul_overflow(need, config_.melStride, &required))
            throw SortformerError::invalidState("Finalization sample requirement overflowed for " +
                                                std::to_string(need) + " buffered frames.");
        required = std::max(config_.melWindow, required);
    } else {
        if (__builtin_mul_overflow(need - 1, config_.melStride, &required))
            throw SortformerError::invalidState("Finalization sample requirement overflowed for " +
                                                std::to_string(need) + " feature frames.");
        if (__builtin_add_overflow(required, config_.melWindow, &required))
            throw SortformerError::invalidState("Finalization sample requirement overflowed after adding melWindow.");
    }
    return std::max<std::int64_t>(0, required - static_cast<std::int64_t>(audioBuffer_.size()));
}

void SortformerStreamingFeatures::reset() {
    audioBuffer_.clear();
    featureBuffer_.clear();
    lastAudioSample_ = 0;
    startFeat_ = 0;
    // A chunk and a half of frames, unless the geometry is too large to say.
    std::int64_t frames = 0;
    std::int64_t values = 0;
    if (!__builtin_mul_overflow(config_.chunkLen, 2, &frames) &&
        !__builtin_add_overflow(frames, config_.chunkLeftContext, &frames) &&
        !__builtin_add_overflow(frames, config_.chunkRightContext, &frames) &&
        !__builtin_mul_overflow(frames, config_.subsamplingFactor * config_.melFeatures, &values) && values > 0 &&
        values < (std::int64_t{1} << 28))
        featureBuffer_.reserve(static_cast<std::size_t>(values));
}

}  // namespace sonavex
