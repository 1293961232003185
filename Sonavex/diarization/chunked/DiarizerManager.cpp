// Chunking a recording, tracking speakers chunk by chunk, and timed segments.
#include "Sonavex/diarization/chunked/DiarizerManager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>

#include "Sonavex/shared/DiarizerError.h"
#include "Sonavex/shared/NumberText.h"

namespace sonavex {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double l2Norm(std::span<const float> values) {
    double sum = 0;
    for (const float value : values) sum += static_cast<double>(value) * value;
    return std::sqrt(sum);
}

}  // namespace

DiarizerManager::DiarizerManager(DiarizerConfig config)
    : config_(config),
      speakerManager_(std::make_unique<SpeakerManager>(1.2f * config.clusteringThreshold,
                                                       0.8f * config.clusteringThreshold, config.minSpeechDuration,
                                                       config.minEmbeddingUpdateDuration)) {}

const platform::MLModel* DiarizerManager::segmentationModel() const noexcept {
    return models_ ? &models_->segmentationModel() : nullptr;
}

void DiarizerManager::initialize(DiarizerModels models) {
    logger_.info("Initializing diarization system");
    embeddingExtractor_ = std::make_unique<EmbeddingExtractor>(models.embeddingModel());
    logger_.info("EmbeddingExtractor initialized with embedding model");
    models_.emplace(std::move(models));
}

void DiarizerManager::cleanup() {
    models_.reset();
    logger_.info("Diarization resources cleaned up");
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<std::shared_ptr<Speaker>>& speakers) {
    speakerManager_->initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> audio) {
    if (!embeddingExtractor_ || !models_) throw DiarizerError::notInitialized();
    const auto& outputs = models_->segmentationModel().modelDescription().outputDescriptionsByName;
    const auto segments = outputs.find("segments");
    if (segments == outputs.end() || segments->second.multiArrayConstraint.shape.size() < 2 ||
        segments->second.multiArrayConstraint.shape[1] < 0)
        throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
    const auto frames = static_cast<std::size_t>(segments->second.multiArrayConstraint.shape[1]);

    const std::vector<std::vector<float>> embeddings =
        embeddingExtractor_->getEmbeddings(audio, {std::vector<float>(frames, 1.0f)}, 10.0f);
    if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
    return embeddings.front();
}

DiarizerManager::ChunkGeometry DiarizerManager::chunkGeometry(int sampleRate) const {
    const auto settings = [&] {
        return "chunkDuration " + numberText(config_.chunkDuration) + ", chunkOverlap " +
               numberText(config_.chunkOverlap) + ", sample rate " + std::to_string(sampleRate);
    };
    if (sampleRate < 1) throw DiarizerError::processingFailed("Sample rate must be at least 1 (" + settings() + ")");
    if (!std::isfinite(config_.chunkDuration) || !std::isfinite(config_.chunkOverlap))
        throw DiarizerError::processingFailed("Chunk duration and overlap must be finite (" + settings() + ")");

    // std::round takes halves away from zero: 10.5 s is an 11 s chunk.
    const double chunkSize = sampleRate * std::round(static_cast<double>(config_.chunkDuration));
    const double overlap = sampleRate * std::round(static_cast<double>(config_.chunkOverlap));
    const double step = chunkSize - overlap;
    if (step <= 0)
        throw DiarizerError::processingFailed("Chunk step must be positive, got " + numberText(step) + " samples (" +
                                              settings() + ")");
    // The segmentation model hears only its input length; the rest of a
    // longer chunk would silently go undiarized.
    if (chunkSize > static_cast<double>(SegmentationProcessor::modelInputLength))
        throw DiarizerError::processingFailed(
            "Chunk of " + numberText(chunkSize) + " samples exceeds the segmentation model's input of " +
            std::to_string(SegmentationProcessor::modelInputLength) + " samples (" + settings() + ")");
    // A step past any recording's length is one chunk; saturating keeps it an integer.
    const double largestStep = static_cast<double>(std::numeric_limits<std::int64_t>::max() / 2);
    return {static_cast<std::int64_t>(std::max(chunkSize, 0.0)),
            static_cast<std::int64_t>(std::min(step, largestStep))};
}

DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double atTime) {
    if (!models_) throw DiarizerError::notInitialized();
    // The call keeps its own handles to the models for all its chunks.
    const DiarizerModels models = *models_;
    const ChunkGeometry geometry = chunkGeometry(sampleRate);

    std::vector<float> chunkBuffer(static_cast<std::size_t>(std::max<std::int64_t>(geometry.chunkSize, 1)), 0.0f);
    std::vector<TimedSpeakerSegment> segments;
    ChunkTimings totals;
    const auto count = static_cast<std::int64_t>(samples.size());
    for (std::int64_t start = 0; start < count; start += geometry.step) {
        const std::int64_t end = std::min(count, start + std::min(geometry.chunkSize, count - start));
        const std::span<const float> chunk =
            samples.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
        const double chunkOffset = static_cast<double>(start) / sampleRate + atTime;
        std::vector<TimedSpeakerSegment> chunkSegments =
            processChunkWithSpeakerTracking(chunk, chunkOffset, models, geometry.chunkSize, chunkBuffer, totals);
        segments.insert(segments.end(), std::make_move_iterator(chunkSegments.begin()),
                        std::make_move_iterator(chunkSegments.end()));
        if (geometry.step > count - start) break;
    }

    const auto postProcessingStart = Clock::now();
    const double postProcessing = secondsSince(postProcessingStart);

    DiarizationResult result{std::move(segments), std::nullopt, std::nullopt};
    if (!config_.debugMode) return result;
    std::map<std::string, std::vector<float>> database;
    for (const auto& [id, speaker] : speakerManager_->getAllSpeakers()) database[id] = speaker->currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models.compilationDuration(), 0, totals.segmentation, totals.embeddingExtraction,
                                     totals.speakerAssignment, postProcessing);
    return result;
}

std::vector<TimedSpeakerSegment> DiarizerManager::processChunkWithSpeakerTracking(
    std::span<const float> chunk, double chunkOffset, const DiarizerModels& models, std::int64_t chunkSize,
    std::vector<float>& chunkBuffer, ChunkTimings& timings) {
    const auto chunkStart = Clock::now();
    std::fill(chunkBuffer.begin(), chunkBuffer.end(), 0.0f);
    std::copy_n(chunk.begin(), std::min(chunk.size(), chunkBuffer.size()), chunkBuffer.begin());
    const std::span<const float> chunkAudio =
        std::span<const float>(chunkBuffer).first(std::min(chunkBuffer.size(), static_cast<std::size_t>(chunkSize)));

    const SegmentationProcessor::FrameValues segments =
        segmentationProcessor_
            .getSegments(chunkAudio, models.segmentationModel(), SegmentationProcessor::modelInputLength)
            .segments;
    timings.segmentation += secondsSince(chunkStart);

    const auto embeddingStart = Clock::now();
    if (!embeddingExtractor_) throw DiarizerError::notInitialized();
    const std::vector<std::vector<float>>& frames = segments.front();
    const std::size_t speakerCount = frames.empty() ? 0 : frames.front().size();
    // Frames where two or more speakers talk would blend their voices.
    std::vector<std::vector<float>> masks(speakerCount, std::vector<float>(frames.size(), 0.0f));
    std::vector<float> activities(speakerCount, 0.0f);
    for (std::size_t frame = 0; frame < frames.size(); ++frame) {
        const std::vector<float>& values = frames[frame];
        const float frameSum = std::accumulate(values.begin(), values.end(), 0.0f);
        const float clean = frameSum < 2.0f ? 1.0f : 0.0f;
        for (std::size_t speaker = 0; speaker < speakerCount && speaker < values.size(); ++speaker) {
            masks[speaker][frame] = values[speaker] * clean;
            activities[speaker] += values[speaker];
        }
    }
    const std::vector<std::vector<float>> embeddings =
        embeddingExtractor_->getEmbeddings(chunkAudio, masks, config_.minActiveFramesCount);
    timings.embeddingExtraction += secondsSince(embeddingStart);

    const auto assignmentStart = Clock::now();
    std::vector<std::string> speakerIds(speakerCount);
    for (std::size_t speaker = 0; speaker < speakerCount; ++speaker) {
        if (activities[speaker] <= config_.minActiveFramesCount || speaker >= embeddings.size() ||
            !AudioValidation::validateEmbedding(embeddings[speaker]))
            continue;
        const auto speechDuration = static_cast<float>(activities[speaker] * frameDuration);
        if (const std::shared_ptr<Speaker> assigned =
                speakerManager_->assignSpeaker(embeddings[speaker], speechDuration))
            speakerIds[speaker] = assigned->id();
    }
    timings.speakerAssignment += secondsSince(assignmentStart);

    return createTimedSegments(segments, chunkOffset, embeddings, speakerIds, activities);
}

std::vector<TimedSpeakerSegment> DiarizerManager::createTimedSegments(
    const SegmentationProcessor::FrameValues& binarizedSegments, double chunkOffset,
    const std::vector<std::vector<float>>& embeddings, const std::vector<std::string>& speakerIds,
    const std::vector<float>& speakerActivities) const {
    std::vector<TimedSpeakerSegment> segments;
    if (binarizedSegments.empty()) return segments;
    const std::vector<std::vector<float>>& frames = binarizedSegments.front();
    const std::size_t frameCount = frames.size();
    const auto frameTime = [&](std::size_t frame) { return chunkOffset + static_cast<double>(frame) * frameDuration; };

    for (std::size_t speaker = 0; speaker < speakerActivities.size(); ++speaker) {
        const float activity = speakerActivities[speaker];
        if (activity < config_.minActiveFramesCount) continue;
        const bool identified =
            speaker < speakerIds.size() && !speakerIds[speaker].empty() && speaker < embeddings.size();
        const auto addRun = [&](std::size_t start, std::size_t end) {
            if (!identified) return;
            const double startTime = frameTime(start);
            const double endTime = frameTime(end);
            if (endTime - startTime < config_.minSpeechDuration) return;
            const std::vector<float>& embedding = embeddings[speaker];
            const double quality =
                (activity / static_cast<double>(end - start)) * std::min(l2Norm(embedding) / 10.0, 1.0);
            segments.emplace_back(speakerIds[speaker], embedding, static_cast<float>(startTime),
                                  static_cast<float>(endTime), static_cast<float>(quality));
        };

        bool open = false;
        std::size_t runStart = 0;
        for (std::size_t frame = 0; frame < frameCount; ++frame) {
            const std::vector<float>& values = frames[frame];
            bool othersActive = false;
            for (std::size_t other = 0; other < values.size(); ++other)
                if (other != speaker && values[other] > 0.3f) othersActive = true;
            // A speaker talking over another is heard more faintly.
            const float threshold = othersActive ? 0.15f : 0.3f;
            const bool active = speaker < values.size() && values[speaker] > threshold;
            if (active && !open) {
                open = true;
                runStart = frame;
            } else if (!active && open) {
                open = false;
                addRun(runStart, frame);
            }
        }
        if (open) addRun(runStart, frameCount);
    }
    std::stable_sort(segments.begin(), segments.end(), [](const TimedSpeakerSegment& a, const TimedSpeakerSegment& b) {
        return a.startTimeSeconds < b.startTimeSeconds;
    });
    return segments;
}

}  // namespace sonavex
