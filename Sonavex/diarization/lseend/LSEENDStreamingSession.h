// One continuous audio stream through an LS-EEND engine. Audio arrives in
// pieces of any length; each piece is turned into feature frames, one model
// step runs per frame on the session's own recurrent state, and the caller
// gets back the frames that are now final and a preview of the frames the
// model still holds back for its look-ahead (computed on a copy of the state
// flushed with silent frames). finalize() pads the stream to whole model
// frames and flushes the real state, so that every frame becomes final.
// One caller at a time; sessions on one engine interleave frame by frame.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Sonavex/diarization/lseend/LSEENDInferenceResult.h"
#include "Sonavex/diarization/lseend/LSEENDMatrix.h"
#include "Sonavex/diarization/lseend/LSEENDModelState.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingFeatureExtractor.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingUpdate.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"

namespace sonavex {

class LSEENDInferenceHelper;

class LSEENDStreamingSession {
public:
    // Throws LSEENDError::unsupportedAudio for a rate other than the engine's
    // target rate, and the allocator's error when the initial state cannot be
    // had. Without a spectrogram the session shares the engine's.
    LSEENDStreamingSession(std::shared_ptr<LSEENDInferenceHelper> engine, std::int64_t inputSampleRate,
                           std::shared_ptr<AudioMelSpectrogram> melSpectrogram = nullptr);

    [[nodiscard]] std::int64_t inputSampleRate() const noexcept { return inputSampleRate_; }

    // Mono samples at inputSampleRate() → the newly committed frames and the
    // preview, or nothing when there is neither. An empty piece changes
    // nothing. Throws LSEENDError::unsupportedAudio after finalize(), and the
    // extractor's and the engine's errors; frames committed before a failing
    // step are kept in snapshot().
    [[nodiscard]] std::optional<LSEENDStreamingUpdate> pushAudio(std::span<const float> samples);
    // Commits every frame left, without preview; nothing when none was left.
    // A second call returns nothing. After a failure the session stays open.
    [[nodiscard]] std::optional<LSEENDStreamingUpdate> finalize();
    // Everything committed so far.
    [[nodiscard]] LSEENDInferenceResult snapshot() const;

    [[nodiscard]] bool isFinalized() const noexcept { return finalized_; }
    // Samples the caller pushed (finalization padding excluded).
    [[nodiscard]] std::int64_t totalInputSamples() const noexcept { return totalInputSamples_; }
    // Feature frames ingested into the real state.
    [[nodiscard]] std::int64_t totalFeatureFrames() const noexcept { return totalFeatureFrames_; }
    // Output frames committed so far.
    [[nodiscard]] std::int64_t emittedFrames() const noexcept { return emittedFrames_; }

private:
    // Runs one step per row on the real state, appending the logits of every
    // step that yields a frame to `committed`, which keeps them when a step fails.
    void ingestFeatures(const LSEENDMatrix& features, std::vector<float>& committed);
    [[nodiscard]] std::optional<LSEENDStreamingUpdate> buildUpdate(const LSEENDMatrix& committedFullLogits,
                                                                   bool includePreview);
    [[nodiscard]] LSEENDMatrix flushTail(const LSEENDModelState& from, std::int64_t pendingFrames);
    [[nodiscard]] std::int64_t exactFinalizationPaddingSamples(std::int64_t targetEndFrame) const;
    [[nodiscard]] LSEENDMatrix fullLogitMatrix(std::vector<float> values) const;
    void recordCommitted(std::vector<float> values);
    [[nodiscard]] double durationSeconds() const noexcept;

    std::shared_ptr<LSEENDInferenceHelper> engine_;
    std::int64_t inputSampleRate_;
    LSEENDStreamingFeatureExtractor featureExtractor_;
    LSEENDModelState state_;
    std::vector<float> zeroFrame_;
    std::vector<LSEENDMatrix> fullLogitChunks_;
    bool finalized_ = false;
    std::int64_t totalInputSamples_ = 0;
    std::int64_t totalFeatureFrames_ = 0;
    std::int64_t emittedFrames_ = 0;
};

// The real speaker tracks of a full-logit matrix: every column but the first
// and the last (0 rows and 0 columns when there are fewer than three).
[[nodiscard]] LSEENDMatrix cropRealTracks(const LSEENDMatrix& full);

}  // namespace sonavex
