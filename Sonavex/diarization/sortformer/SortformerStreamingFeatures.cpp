// Lazy mel computation, chunk cutting and the end-of-stream padding of the
// Sortformer streaming front end.
#include "Sonavex/diarization/sortformer/SortformerStreamingFeatures.h"

#include <algorithm>
#include <string>

#include "Sonavex/diarization/sortformer/SortformerError.h"

namespace sonavex {

namespace {

constexpr int melSampleRate = 16000;
constexpr int melBands = 128;
constexpr int melFFTSize = 512;
constexpr int melHop = 160;
constexpr int melWindowLength = 400;
constexpr float melPreEmphasis = 0.97F;

AudioMelSpectrogram makeMelSpectrogram(float preEmphasis) {
    return AudioMelSpectrogram(melSampleRate, melBands, melFFTSize, melHop, melWindowLength, preEmphasis, 1,
                               5.9604645e-08F, LogFloorMode::additive, false);
}

}  // namespace

AudioMelSpectrogram makeSortformerMelSpectrogram() {
    return makeMelSpectrogram(melPreEmphasis);
}

// The stream emphasises its samples itself, so that the silence appended at
// its end stays silent after the filter, as the zeros past a whole
// recording's end do.
SortformerStreamingFeatures::SortformerStreamingFeatures(const SortformerConfig& config)
    : config_(config), melSpectrogram_(makeMelSpectrogram(0.0F)) {
    reset();
}

void SortformerStreamingFeatures::appendAudio(std::span<const float> samples) {
    if (samples.empty()) return;
    // Audio after the end-of-stream silence follows that silence as samples.
    if (trailingSilence_ > 0) {
        audioBuffer_.resize(audioBuffer_.size() + static_cast<std::size_t>(trailingSilence_), 0.0F);
        trailingSilence_ = 0;
    }
    audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

void SortformerStreamingFeatures::appendSilence(std::int64_t sampleCount) {
    if (sampleCount > 0) trailingSilence_ += sampleCount;
}

std::int64_t SortformerStreamingFeatures::featureFrameCount() const noexcept {
    return static_cast<std::int64_t>(featureBuffer_.size()) / config_.melFeatures;
}

std::int64_t SortformerStreamingFeatures::standardTarget() const noexcept {
    return startFeat_ + (config_.chunkLen + config_.chunkRightContext) * config_.subsamplingFactor;
}

std::int64_t SortformerStreamingFeatures::bufferedSignalLength() const noexcept {
    return leadingPadding_ + static_cast<std::int64_t>(audioBuffer_.size()) + trailingSilence_;
}

void SortformerStreamingFeatures::preprocessAudioToFeatureTarget(std::int64_t targetFeatureFrames) {
    const std::int64_t need = targetFeatureFrames - featureFrameCount();
    if (need < 1) return;
    const std::int64_t frames = producedMelFramesAvailable();
    if (frames < need) return;

    // Every frame the buffered audio allows is computed at once, so the next
    // few pieces of audio need no computation of their own.
    signal_.assign(static_cast<std::size_t>(bufferedSignalLength()), 0.0F);
    float* emphasised = signal_.data() + leadingPadding_;
    float previous = lastAudioSample_;
    for (const float sample : audioBuffer_) {
        *emphasised++ = sample - melPreEmphasis * previous;
        previous = sample;
    }
    const AudioMelSpectrogram::FlatResult result =
        melSpectrogram_.computeFlatTransposed(signal_, 0.0F, PaddingMode::prePadded);
    if (result.melLength < 1) return;
    featureBuffer_.insert(featureBuffer_.end(), result.mel.begin(),
                          result.mel.begin() + static_cast<std::ptrdiff_t>(result.melLength * config_.melFeatures));
    consumeSignal(result.melLength * config_.melStride);
}

void SortformerStreamingFeatures::consumeSignal(std::int64_t count) {
    const std::int64_t fromPadding = std::min(count, leadingPadding_);
    leadingPadding_ -= fromPadding;
    count -= fromPadding;
    const std::int64_t fromAudio = std::min(count, static_cast<std::int64_t>(audioBuffer_.size()));
    if (fromAudio > 0) {
        lastAudioSample_ = audioBuffer_[static_cast<std::size_t>(fromAudio - 1)];
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(fromAudio));
        count -= fromAudio;
    }
    const std::int64_t fromSilence = std::min(count, trailingSilence_);
    if (fromSilence > 0) {
        lastAudioSample_ = 0;
        trailingSilence_ -= fromSilence;
    }
}

std::int64_t SortformerStreamingFeatures::producedMelFramesAvailable() const noexcept {
    const std::int64_t length = bufferedSignalLength();
    if (length < melFFTSize) return 0;
    return (length - melFFTSize) / config_.melStride + 1;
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

    // Frame f spans the FFT's length from hop f on the stream padded with
    // half a frame at its start; the buffer holds the stream from the next
    // frame's span on.
    std::int64_t required = 0;
    if (__builtin_mul_overflow(need - 1, config_.melStride, &required))
        throw SortformerError::invalidState("Finalization sample requirement overflowed for " + std::to_string(need) +
                                            " feature frames.");
    if (__builtin_add_overflow(required, std::int64_t{melFFTSize}, &required))
        throw SortformerError::invalidState("Finalization sample requirement overflowed after adding melWindow.");
    return std::max<std::int64_t>(0, required - bufferedSignalLength());
}

void SortformerStreamingFeatures::reset() {
    audioBuffer_.clear();
    featureBuffer_.clear();
    lastAudioSample_ = 0;
    // The first frames are centred on the stream's first samples.
    leadingPadding_ = melFFTSize / 2;
    trailingSilence_ = 0;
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
