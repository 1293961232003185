// The chunked speaker diarizer. A recording of 16 kHz mono samples is cut
// into chunks (ten seconds by default); in each chunk the segmentation model
// finds up to three local speakers, the embedding model describes each, and
// the speaker database maps each to a lasting identity ("1", "2", ...). The
// database lives as long as the manager, so identities hold across chunks and
// across calls. The manager takes no locks: concurrent calls share only the
// models and the speaker database, which guards itself.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Sonavex/diarization/DiarizationResult.h"
#include "Sonavex/diarization/chunked/AudioValidation.h"
#include "Sonavex/diarization/chunked/DiarizerConfig.h"
#include "Sonavex/diarization/chunked/DiarizerModels.h"
#include "Sonavex/diarization/chunked/EmbeddingExtractor.h"
#include "Sonavex/diarization/chunked/SegmentationProcessor.h"
#include "Sonavex/diarization/chunked/SpeakerManager.h"
#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

class DiarizerManager {
public:
    // Seconds between the starts of two segmentation frames (270 samples at 16 kHz).
    static constexpr double frameDuration = 0.016875;

    explicit DiarizerManager(DiarizerConfig config = DiarizerConfig::defaultConfig());
    DiarizerManager(const DiarizerManager&) = delete;
    DiarizerManager& operator=(const DiarizerManager&) = delete;

    [[nodiscard]] const DiarizerConfig& config() const noexcept { return config_; }
    [[nodiscard]] bool isAvailable() const noexcept { return models_.has_value(); }
    // The present models' segmentation model, or nullptr.
    [[nodiscard]] const platform::MLModel* segmentationModel() const noexcept;
    [[nodiscard]] const SegmentationProcessor& segmentationProcessor() const noexcept { return segmentationProcessor_; }
    [[nodiscard]] SpeakerManager& speakerManager() noexcept { return *speakerManager_; }
    [[nodiscard]] EmbeddingExtractor* embeddingExtractor() const noexcept { return embeddingExtractor_.get(); }
    void setEmbeddingExtractor(std::unique_ptr<EmbeddingExtractor> extractor) {
        embeddingExtractor_ = std::move(extractor);
    }

    // Stores the models (replacing earlier ones) with a new embedding extractor.
    void initialize(DiarizerModels models);
    // Drops the models; the extractor and the speaker database stay.
    void cleanup();

    [[nodiscard]] static bool validateEmbedding(std::span<const float> embedding) {
        return AudioValidation::validateEmbedding(embedding);
    }
    [[nodiscard]] static AudioValidationResult validateAudio(std::span<const float> samples) {
        return AudioValidation::validateAudio(samples);
    }

    // Known speakers join the database; identifiers already there are kept,
    // permanent speakers are never overwritten.
    void initializeKnownSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers);

    // One embedding for the whole audio as a single speaker (all-zero when
    // the model gives none). Throws DiarizerError.
    [[nodiscard]] std::vector<float> extractSpeakerEmbedding(std::span<const float> audio);

    // Segments of every chunk on the caller's time line (atTime is added to
    // every time), each chunk's sorted by start. Throws DiarizerError
    // (notInitialized; processingFailed for chunk settings that cannot run:
    // a step of zero or less, a non-finite duration or overlap, a sample rate
    // below 1, a chunk longer than the segmentation model's input) and the
    // models' errors unchanged; the segments of a failed call are dropped.
    [[nodiscard]] DiarizationResult performCompleteDiarization(std::span<const float> samples, int sampleRate = 16000,
                                                               double atTime = 0);

    // The timed segments of one chunk from its speaker activities
    // ([batch][frame][speaker], batch 0 read), each local speaker's
    // embedding, identifier and active-frame count. Sorted by start time,
    // speaker order kept among equal starts.
    [[nodiscard]] std::vector<TimedSpeakerSegment> createTimedSegments(
        const SegmentationProcessor::FrameValues& binarizedSegments, double chunkOffset,
        const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& speakerIds,
        const std::vector<float>& speakerActivities) const;

private:
    struct ChunkTimings {
        double segmentation = 0;
        double embeddingExtraction = 0;
        double speakerAssignment = 0;
    };
    struct ChunkGeometry {
        std::int64_t chunkSize = 0;
        std::int64_t step = 0;
    };

    [[nodiscard]] ChunkGeometry chunkGeometry(int sampleRate) const;
    [[nodiscard]] std::vector<TimedSpeakerSegment> processChunkWithSpeakerTracking(
        std::span<const float> chunk, double chunkOffset, const DiarizerModels& models, std::int64_t chunkSize,
        std::vector<float>& chunkBuffer, ChunkTimings& timings);

    AppLogger logger_{"Diarizer"};
    const DiarizerConfig config_;
    std::optional<DiarizerModels> models_;
    SegmentationProcessor segmentationProcessor_;
    std::unique_ptr<EmbeddingExtractor> embeddingExtractor_;
    std::unique_ptr<SpeakerManager> speakerManager_;
};

}  // namespace sonavex
