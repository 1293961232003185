// Tells which of up to four speakers talks in each 80 ms frame of a stream
// with a streaming Sortformer model. Audio of any rate is resampled to 16 kHz,
// turned into log-mel chunks, run through the model together with the speaker
// cache and FIFO of earlier frames, and the confirmed and tentative speaker
// probabilities go to a DiarizerTimeline that turns them into segments. Also
// diarizes whole recordings, confirms the frames left tentative at the end of
// a stream, and enrols known speakers so that a named slot and the model's
// speaker cache are claimed for them.
//
// One non-recursive mutex is held for each whole operation, model runs and
// the progress callback included; while holding it the diarizer calls its
// timeline, which calls its speakers, never the other way round.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "Sonavex/diarization/Diarizer.h"
#include "Sonavex/diarization/DiarizerChunkResult.h"
#include "Sonavex/diarization/DiarizerTimelineConfig.h"
#include "Sonavex/diarization/sortformer/SortformerConfig.h"
#include "Sonavex/diarization/sortformer/SortformerModels.h"
#include "Sonavex/diarization/sortformer/SortformerStateUpdater.h"
#include "Sonavex/diarization/sortformer/SortformerStreamingFeatures.h"
#include "Sonavex/diarization/sortformer/SortformerStreamingState.h"
#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

class SortformerDiarizer : public Diarizer {
public:
    // The timeline gets the model's four slots whatever `timelineConfig` says.
    // Throws SortformerError::configurationError for a chunk geometry that is
    // negative or too large to compute with.
    explicit SortformerDiarizer(
        SortformerConfig config = SortformerConfig::defaultConfig(),
        const DiarizerTimelineConfig& timelineConfig = DiarizerTimelineConfig::sortformerDefault());
    SortformerDiarizer(const SortformerDiarizer&) = delete;
    SortformerDiarizer& operator=(const SortformerDiarizer&) = delete;

    // Loads the model folder; a load error leaves the diarizer as it was.
    void initialize(const std::filesystem::path& mainModelPath);
    void initialize(SortformerModels models);

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] std::int64_t numFramesProcessed() const override;
    [[nodiscard]] std::optional<std::int64_t> targetSampleRate() const override { return config_.sampleRate; }
    [[nodiscard]] std::optional<double> modelFrameHz() const override;
    [[nodiscard]] std::optional<std::int64_t> numSpeakers() const override { return config_.numSpeakers; }
    [[nodiscard]] std::shared_ptr<DiarizerTimeline> timeline() const override;
    [[nodiscard]] const SortformerConfig& config() const noexcept { return config_; }
    // A copy of the speaker cache and FIFO of the current stream.
    [[nodiscard]] SortformerStreamingState state() const;

    // Works with or without models. A converter error leaves nothing buffered.
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate = std::nullopt) override;
    std::optional<DiarizerTimelineUpdate> process() override;
    // The samples stay buffered when the diarizer is not initialised.
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    // Confirms at most one chunk's worth of the frames left tentative, by
    // padding the audio with silence, and finalizes the timeline. Returns the
    // last result handed to the timeline. Resets nothing.
    std::optional<DiarizerChunkResult> finalizeSession();

    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;

    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;

    // Operations called from this diarizer's own progress callback throw
    // SortformerError::invalidState; reset() and cleanup() included.
    void reset() override;
    void cleanup() override;

private:
    // Throws SortformerError::invalidState on the thread running the progress callback.
    void refuseCallFromCallback() const;
    // Takes the lock, or refuses a call made from inside the progress callback.
    [[nodiscard]] std::unique_lock<std::mutex> lockForOperation() const;
    // Reads need no lock from inside the callback: its caller holds it.
    [[nodiscard]] std::unique_lock<std::mutex> lockForRead() const;
    [[nodiscard]] std::vector<float> normalized(std::span<const float> samples,
                                                std::optional<double> sourceSampleRate) const;
    void addAudioLocked(std::span<const float> samples);
    void requireModelsLocked() const;
    // Runs every chunk the buffered features allow. When a chunk fails after
    // earlier ones of the call succeeded, their result goes to `handOver`
    // before the error is rethrown, so no frame loses its place in time.
    std::optional<DiarizerChunkResult> makeChunkResultLocked(const std::function<void(DiarizerChunkResult)>& handOver);
    DiarizerTimelineUpdate handOverLocked(const DiarizerChunkResult& result);
    std::shared_ptr<DiarizerTimeline> processCompleteLocked(const std::vector<float>& samples,
                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                            bool finalizeOnCompletion,
                                                            const ProgressCallback& progressCallback);
    void resetBuffersLocked(bool keepingSpeakers);
    void clearStreamLocked();

    const SortformerConfig config_;
    mutable std::mutex lock_;
    // The thread running the progress callback while it runs.
    mutable std::atomic<std::thread::id> callbackThread_{};
    const std::shared_ptr<DiarizerTimeline> timeline_;
    SortformerStreamingState state_;
    std::int64_t numFramesProcessed_ = 0;
    AppLogger logger_{"SortformerDiarizerPipeline"};
    SortformerStateUpdater stateUpdater_;
    std::optional<SortformerModels> models_;
    SortformerStreamingFeatures features_;
    std::int64_t diarizerChunkIndex_ = 0;
};

}  // namespace sonavex
