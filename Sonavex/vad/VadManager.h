// The speech package's voice-activity detector. It owns one recurrent model
// that gives a speech probability for every 4096 samples (256 ms) of 16 kHz
// mono audio, carrying its hidden and cell vectors and the chunk's last 64
// samples into the next chunk; on that it builds segmentation of whole
// recordings and speech events on live streams. It keeps no per-stream state:
// callers carry VadState or VadStreamState, so one manager serves any number
// of streams. Its operations are serialised on one lock and block their
// calling thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/DownloadUtils.h"
#include "Sonavex/vad/VadConfig.h"
#include "Sonavex/vad/VadError.h"
#include "Sonavex/vad/VadResult.h"
#include "Sonavex/vad/VadSegment.h"
#include "Sonavex/vad/VadSegmentationConfig.h"
#include "Sonavex/vad/VadState.h"
#include "Sonavex/vad/VadStreamResult.h"
#include "Sonavex/vad/VadStreamState.h"
#include "platform/audio/AudioPCMBuffer.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class VadManager {
public:
    static constexpr std::int64_t chunkSize = 4096;
    static constexpr int sampleRate = 16000;

    // A manager over a model loaded elsewhere. Without one, every chunk
    // operation fails with VadError::notInitialized.
    VadManager(VadConfig config, std::optional<platform::MLModel> vadModel);
    // Loads the model from $XDG_DATA_HOME/Sonavex (Models/silero-vad),
    // downloading it when missing and once more after deleting that folder
    // when the first attempt fails. The second failure is thrown unchanged.
    explicit VadManager(VadConfig config = VadConfig::defaultConfig(),
                        const DownloadUtils::ProgressHandler& progressHandler = {});
    // The same with `modelDirectory` as the base folder.
    VadManager(VadConfig config, const std::filesystem::path& modelDirectory,
               const DownloadUtils::ProgressHandler& progressHandler = {});

    VadManager(const VadManager&) = delete;
    VadManager& operator=(const VadManager&) = delete;

    [[nodiscard]] bool isAvailable();
    [[nodiscard]] const VadConfig& currentConfig() const noexcept { return config_; }
    [[nodiscard]] const VadConfig& config() const noexcept { return config_; }

    // One chunk, cut or extended (by repeating its last sample) to 4096
    // samples; an absent state is VadState::initial().
    [[nodiscard]] VadResult processChunk(std::span<const float> chunk,
                                         const std::optional<VadState>& inputState = std::nullopt);
    // One result per 4096 samples (the last chunk holds the remainder), the
    // state carried from each chunk to the next. The first failure ends the call.
    [[nodiscard]] std::vector<VadResult> processAudioSamples(std::span<const float> samples);
    [[nodiscard]] std::vector<VadResult> process(std::span<const float> samples);
    // The file read, mixed to mono and resampled to 16 kHz; the converter's
    // errors pass through unchanged.
    [[nodiscard]] std::vector<VadResult> process(const std::filesystem::path& audioFile);
    [[nodiscard]] std::vector<VadResult> process(const platform::AudioPCMBuffer& buffer);

    // Speech segments of a recording, in time order.
    [[nodiscard]] std::vector<VadSegment> segmentSpeech(
        std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());
    // Speech segments from chunk results already computed; never fails.
    [[nodiscard]] std::vector<VadSegment> segmentSpeech(
        std::span<const VadResult> results, std::int64_t totalSamples,
        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig()) const;
    // The samples of each speech segment.
    [[nodiscard]] std::vector<std::vector<float>> segmentSpeechAudio(
        std::span<const float> samples, const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig());

    [[nodiscard]] VadStreamState makeStreamState() const { return VadStreamState::initial(); }
    // One chunk of a stream: its probability, at most one speech start or
    // end, and the state to pass with the next chunk. A failing chunk leaves
    // the caller's state as it was. With returnSeconds, event times are
    // rounded to `timeResolution` decimal places, halves away from zero.
    [[nodiscard]] VadStreamResult processStreamingChunk(
        std::span<const float> chunk, const VadStreamState& state,
        const VadSegmentationConfig& config = VadSegmentationConfig::defaultConfig(), bool returnSeconds = false,
        int timeResolution = 1);

private:
    struct ModelOutput {
        float probability = 0;
        std::vector<float> hiddenState;
        std::vector<float> cellState;
    };

    void loadUnifiedModel(const std::optional<std::filesystem::path>& baseDirectory,
                          const DownloadUtils::ProgressHandler& progressHandler);
    [[nodiscard]] static std::filesystem::path getDefaultBaseDirectory();
    [[nodiscard]] VadResult processChunkLocked(std::span<const float> chunk, const VadState& state);
    [[nodiscard]] ModelOutput processUnifiedModel(std::span<const float> chunk, const VadState& state,
                                                  const platform::MLModel& model);
    [[nodiscard]] std::pair<float, float> segmentationThresholds(const VadSegmentationConfig& config) const noexcept;

    AppLogger logger_{"VadManager"};
    const VadConfig config_;
    AudioConverter audioConverter_;
    ANEMemoryOptimizer memoryOptimizer_;
    std::optional<platform::MLModel> vadModel_;
    std::mutex mutex_;
};

}  // namespace sonavex
