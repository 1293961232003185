// The first model stage of offline diarization: slides the segmentation
// window over a whole recording, predicts up to 32 windows at a time, and
// turns each frame's powerset class scores into normalised log-probabilities
// and the activity weights of three local speakers. Each window is handed to
// an optional chunk handler as soon as its batch is predicted, so that
// embedding extraction can work while segmentation goes on; all windows are
// returned together at the end. One processor serves one call at a time
// (its pooled input arrays are shared by key); copies share the pool.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "Sonavex/diarization/offline/OfflineDiarizerConfig.h"
#include "Sonavex/diarization/offline/SegmentationChunk.h"
#include "Sonavex/diarization/offline/SegmentationChunkContinuation.h"
#include "Sonavex/diarization/offline/SegmentationOutput.h"
#include "Sonavex/shared/ANEMemoryOptimizer.h"
#include "Sonavex/shared/AppLogger.h"
#include "Sonavex/shared/AudioSampleSource.h"
#include "platform/foundation/Signposter.h"
#include "platform/ml/MLModel.h"

namespace sonavex {

class OfflineSegmentationProcessor {
public:
    // Called on the processing thread once per window, in window order.
    using ChunkHandler = std::function<SegmentationChunkContinuation(SegmentationChunk)>;

    static constexpr std::size_t localSpeakerCount = 3;
    static constexpr std::size_t maxBatchWindows = 32;
    static constexpr std::array<float, 9> confidenceThresholds = {0.5f,  0.7f,  0.8f,   0.9f,  0.95f,
                                                                  0.98f, 0.99f, 0.995f, 0.999f};

    OfflineSegmentationProcessor();

    // Segments the whole recording. Reads the configuration's window
    // duration, sample rate, step and speech onset threshold. Throws
    // OfflineDiarizationError (noSpeechDetected for an empty source,
    // processingFailed for an unusable model output), the pool's, the
    // source's and the model's errors unchanged, and
    // platform::CancellationError when `stop` is requested.
    [[nodiscard]] SegmentationOutput process(const AudioSampleSource& audioSource,
                                             const platform::MLModel& segmentationModel,
                                             const OfflineDiarizerConfig& config, const ChunkHandler& chunkHandler = {},
                                             std::stop_token stop = {}) const;

    // Writes "[Profiling] " + message to standard error.
    static void emitProfileLog(const std::string& message) noexcept;
    [[nodiscard]] static const AppLogger& profilingLogger();

    [[nodiscard]] const std::vector<std::vector<std::int64_t>>& powerset() const noexcept { return powerset_; }
    [[nodiscard]] ANEMemoryOptimizer& memoryOptimizer() const noexcept { return *memoryOptimizer_; }

private:
    AppLogger logger_;
    platform::Signposter signposter_;
    std::shared_ptr<ANEMemoryOptimizer> memoryOptimizer_;
    std::vector<std::vector<std::int64_t>> powerset_;
};

}  // namespace sonavex
