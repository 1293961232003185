// The streaming front end of the Sortformer diarizer: 16 kHz audio arrives in
// pieces, log-mel frames are computed lazily in batches once a chunk's worth
// can be made, and chunks are cut off the feature buffer with their left and
// right context while only the history the next chunk needs is kept. Frames
// lie on one fixed hop grid over the whole stream, so however the audio is
// sliced they equal those of the whole recording at once. At the end of a
// stream it tells how much silence to append so that the last frames can
// still be emitted. Not thread-safe: the diarizer uses it under its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Sonavex/diarization/sortformer/SortformerConfig.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"

namespace sonavex {

class SortformerStreamingFeatures {
public:
    struct Chunk {
        std::vector<float> mel;
        std::int64_t melLength = 0;
        // Mel frames of left context the chunk starts with.
        std::int64_t leftOffset = 0;
    };

    explicit SortformerStreamingFeatures(const SortformerConfig& config);

    void appendAudio(std::span<const float> samples);
    // Silence past the end of the stream, silent also after pre-emphasis.
    void appendSilence(std::int64_t sampleCount);
    // Computes every mel frame whose span the buffered stream covers, once
    // the feature buffer lacks frames for the target and the stream can
    // supply them.
    void preprocessAudioToFeatureTarget(std::int64_t targetFeatureFrames);
    // The mel frames needed to cut the next chunk.
    [[nodiscard]] std::int64_t standardTarget() const noexcept;
    [[nodiscard]] std::int64_t producedMelFramesAvailable() const noexcept;
    // Absent until the chunk's full right context is buffered.
    [[nodiscard]] std::optional<Chunk> getNextChunkFeatures();
    // Zero samples to append so that output frames up to `targetEndFrame`
    // (exclusive) can be emitted after `emittedFrames`. Throws
    // SortformerError::invalidState when the arithmetic overflows.
    [[nodiscard]] std::int64_t exactFinalizationPaddingSamples(std::int64_t targetEndFrame,
                                                               std::int64_t emittedFrames) const;
    // Empties both buffers and keeps room for a chunk and a half of features.
    void reset();

    [[nodiscard]] bool isEmpty() const noexcept {
        return audioBuffer_.empty() && trailingSilence_ == 0 && featureBuffer_.empty();
    }
    [[nodiscard]] const std::vector<float>& audioBuffer() const noexcept { return audioBuffer_; }
    [[nodiscard]] float lastAudioSample() const noexcept { return lastAudioSample_; }
    [[nodiscard]] std::int64_t featureFrameCount() const noexcept;
    [[nodiscard]] std::int64_t startFeat() const noexcept { return startFeat_; }

private:
    // Padding, audio and silence not yet behind the next frame's span.
    [[nodiscard]] std::int64_t bufferedSignalLength() const noexcept;
    // Drops `count` samples from the front: padding first, then audio, then silence.
    void consumeSignal(std::int64_t count);

    SortformerConfig config_;
    AudioMelSpectrogram melSpectrogram_;
    // Zeros before the stream's first sample still to be framed.
    std::int64_t leadingPadding_ = 0;
    std::vector<float> audioBuffer_;
    float lastAudioSample_ = 0;
    std::int64_t trailingSilence_ = 0;
    // Scratch for the emphasised stream of one computation.
    std::vector<float> signal_;
    std::vector<float> featureBuffer_;
    std::int64_t startFeat_ = 0;
};

// The Sortformer mel analysis: 128 bands over 0 to 8 kHz, 25 ms symmetric Hann
// window every 10 ms, pre-emphasis 0.97 and a natural log with an additive
// floor of 2^-24.
AudioMelSpectrogram makeSortformerMelSpectrogram();

}  // namespace sonavex
