// The LS-EEND streaming diarizer: audio at any rate is resampled to the
// model's rate, streamed through one LS-EEND session and handed to a
// DiarizerTimeline chunk by chunk, the committed frames as final predictions
// and the previewed ones as tentative. It also diarizes whole recordings,
// finishes a stream, and enrols a named speaker from a sample of that voice,
// naming the slot the model gives it. One lock serialises every operation;
// the engine's lock is taken only around each model step, so diarizers that
// share an engine run side by side.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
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
#include "Sonavex/diarization/lseend/LSEENDInferenceHelper.h"
#include "Sonavex/diarization/lseend/LSEENDModelDescriptor.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingSession.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/ModelNames.h"

namespace sonavex {

class LSEENDDiarizer final : public Diarizer {
public:
    // One slot of 0.1 s frames until initialisation gives the model's values.
    explicit LSEENDDiarizer(platform::MLComputeUnits computeUnits, float onsetThreshold = 0.5F,
                            float offsetThreshold = 0.5F, std::int64_t onsetPadFrames = 0,
                            std::int64_t offsetPadFrames = 0, std::int64_t minFramesOn = 0,
                            std::int64_t minFramesOff = 0, std::optional<std::int64_t> maxStoredFrames = std::nullopt);
    // The slot count and frame duration are replaced at initialisation.
    LSEENDDiarizer(platform::MLComputeUnits computeUnits, DiarizerTimelineConfig timelineConfig);

    // Each starts a new, empty timeline. A model whose real_output_dim is not
    // max_nspks − 2 (and at least 1) is refused with
    // LSEENDError::invalidMetadata, leaving the diarizer as it was; loading
    // and download errors pass through the same way.
    void initialize(ModelNames::LSEEND::Variant variant);
    void initialize(const LSEENDModelDescriptor& descriptor);
    void initialize(std::shared_ptr<LSEENDInferenceHelper> engine);

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] std::int64_t numFramesProcessed() const override;
    [[nodiscard]] std::optional<std::int64_t> targetSampleRate() const override;
    [[nodiscard]] std::optional<double> modelFrameHz() const override;
    [[nodiscard]] std::optional<std::int64_t> numSpeakers() const override;
    [[nodiscard]] std::optional<double> streamingLatencySeconds() const;
    [[nodiscard]] std::optional<std::int64_t> decodeMaxSpeakers() const;
    [[nodiscard]] DiarizerTimelineConfig timelineConfig() const;
    [[nodiscard]] platform::MLComputeUnits computeUnits() const noexcept { return computeUnits_; }
    [[nodiscard]] std::shared_ptr<DiarizerTimeline> timeline() const override;

    // Samples already at the model's rate, kept as they are.
    void addAudio(std::span<const float> samples);
    void addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) override;
    // Throws LSEENDError::modelPredictionFailed before initialisation.
    std::optional<DiarizerTimelineUpdate> process() override;
    std::optional<DiarizerTimelineUpdate> process(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) override;
    std::shared_ptr<DiarizerTimeline> processComplete(std::span<const float> samples,
                                                      std::optional<double> sourceSampleRate,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    std::shared_ptr<DiarizerTimeline> processComplete(const std::filesystem::path& audioFileURL,
                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                      bool finalizeOnCompletion,
                                                      ProgressCallback progressCallback) override;
    // Pushes what is pending, commits every frame left and finalizes the
    // timeline; the last chunk handed over, or nothing without a stream.
    std::optional<DiarizerChunkResult> finalizeSession();
    std::shared_ptr<DiarizerSpeaker> enrollSpeaker(std::span<const float> samples,
                                                   std::optional<double> sourceSampleRate,
                                                   std::optional<std::string> name,
                                                   bool overwritingAssignedSpeakerName) override;
    void reset() override;
    void cleanup() override;

private:
    class Hold;

    [[nodiscard]] std::vector<float> normalizedSamples(std::span<const float> samples,
                                                       std::optional<double> sourceSampleRate) const;
    void requireEngine() const;
    // Streams the pending audio through the session onto the timeline; the
    // caller holds the diarizer's lock.
    std::optional<DiarizerTimelineUpdate> processPending();
    LSEENDStreamingSession& sessionCreatingIfNeeded();
    [[nodiscard]] LSEENDStreamingSession newSession() const;
    // A push whose failing step still hands the frames committed before it to the timeline.
    std::optional<LSEENDStreamingUpdate> pushCommitting(LSEENDStreamingSession& session,
                                                        std::span<const float> samples);
    [[nodiscard]] DiarizerChunkResult chunkFrom(const LSEENDStreamingUpdate& update, bool withPreview) const;
    DiarizerTimelineUpdate addToTimeline(const DiarizerChunkResult& chunk);
    void install(std::shared_ptr<LSEENDInferenceHelper> engine, const std::string& logLine);
    std::shared_ptr<DiarizerTimeline> runComplete(std::vector<float> samples,
                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                  bool finalizeOnCompletion, const ProgressCallback& progressCallback);

    mutable std::mutex lock_;
    mutable std::atomic<std::thread::id> holder_;
    AppLogger logger_{"LSEENDDiarizer"};
    const platform::MLComputeUnits computeUnits_;
    std::shared_ptr<LSEENDInferenceHelper> engine_;
    std::optional<LSEENDStreamingSession> session_;
    std::shared_ptr<AudioMelSpectrogram> melSpectrogram_;
    std::shared_ptr<DiarizerTimeline> timeline_;
    std::int64_t numFramesProcessed_ = 0;
    DiarizerTimelineConfig timelineConfig_;
    std::int64_t visibleStartFrameOffset_ = 0;
    std::vector<float> pendingAudio_;
};

}  // namespace sonavex
