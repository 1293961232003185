// The streaming Sortformer diarizer: resampling, chunk runs through the model
// and the memory update, hand-over to the timeline, end-of-stream
// finalization, whole recordings and speaker enrolment.
#include "Sonavex/diarization/sortformer/SortformerDiarizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <set>
#include <utility>

#include "Sonavex/diarization/sortformer/SortformerError.h"
#include "Sonavex/diarization/sortformer/SortformerFeatureLoader.h"
#include "Sonavex/shared/AudioConverter.h"

namespace sonavex {

namespace {

DiarizerTimelineConfig withSlots(DiarizerTimelineConfig config, std::int64_t numSpeakers) {
    config.numSpeakers = numSpeakers;
    return config;
}

// Refuses geometry that the chunk arithmetic cannot handle, before any state
// is sized from it.
SortformerConfig checked(SortformerConfig config) {
    if (config.chunkLen < 1 || config.chunkLeftContext < 0 || config.chunkRightContext < 0 || config.fifoLen < 0 ||
        config.spkcacheLen < 0)
        throw SortformerError::configurationError("chunk sizes and memory lengths must not be negative");
    std::int64_t frames = 0;
    std::int64_t values = 0;
    const bool overflows = __builtin_add_overflow(config.chunkLen, config.chunkLeftContext, &frames) ||
                           __builtin_add_overflow(frames, config.chunkRightContext, &frames) ||
                           __builtin_add_overflow(frames, config.chunkLen, &frames) ||
                           __builtin_mul_overflow(frames, config.subsamplingFactor, &frames) ||
                           __builtin_mul_overflow(frames, config.melFeatures, &values) ||
                           __builtin_mul_overflow(frames, config.melStride, &values);
    if (overflows) throw SortformerError::configurationError("the chunk window is too large");
    return config;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The chunk's embeddings, cut to the frames the model says are valid; a
// length outside what the model returned is clamped to it.
std::span<const float> keptEmbeddings(const SortformerModels::MainModelOutput& output, std::int64_t dims) {
    const auto count = static_cast<std::int64_t>(output.chunkEmbeddings.size());
    const std::int64_t frames = std::clamp<std::int64_t>(output.chunkLength, 0, count / dims);
    return {output.chunkEmbeddings.data(), static_cast<std::size_t>(frames * dims)};
}

// Clears the callback marker however the callback ends.
class CallbackScope {
public:
    explicit CallbackScope(std::atomic<std::thread::id>& marker) : marker_(marker) {
        marker_.store(std::this_thread::get_id());
    }
    ~CallbackScope() { marker_.store(std::thread::id()); }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

private:
    std::atomic<std::thread::id>& marker_;
};

}  // namespace

SortformerDiarizer::SortformerDiarizer(SortformerConfig config, const DiarizerTimelineConfig& timelineConfig)
    : config_(checked(std::move(config))),
      timeline_(std::make_shared<DiarizerTimeline>(withSlots(timelineConfig, config_.numSpeakers))),
      state_(config_),
      stateUpdater_(config_),
      features_(config_) {}

void SortformerDiarizer::refuseCallFromCallback() const {
    if (callbackThread_.load() == std::this_thread::get_id())
        throw SortformerError::invalidState("the progress callback must not call back into its diarizer");
}

std::unique_lock<std::mutex> SortformerDiarizer::lockForOperation() const {
    refuseCallFromCallback();
    return std::unique_lock(lock_);
}

std::unique_lock<std::mutex> SortformerDiarizer::lockForRead() const {
    if (callbackThread_.load() == std::this_thread::get_id()) return {};
    return std::unique_lock(lock_);
}

void SortformerDiarizer::initialize(const std::filesystem::path& mainModelPath) {
    refuseCallFromCallback();
    logger_.info("Initializing Sortformer diarizer (combined pipeline mode)");
    SortformerModels models = SortformerModels::load(config_, mainModelPath);
    const double seconds = models.compilationDuration();
    {
        auto guard = lockForOperation();
        models_.emplace(std::move(models));
        state_ = SortformerStreamingState(config_);
        resetBuffersLocked(false);
    }
    logger_.info("Sortformer initialized in " + formatted("%.2f", seconds) + "s");
}

void SortformerDiarizer::initialize(SortformerModels models) {
    auto guard = lockForOperation();
    models_.emplace(std::move(models));
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.info("Sortformer initialized with pre-loaded models");
}

bool SortformerDiarizer::isAvailable() const {
    auto guard = lockForRead();
    return models_.has_value();
}

std::int64_t SortformerDiarizer::numFramesProcessed() const {
    auto guard = lockForRead();
    return numFramesProcessed_;
}

std::optional<double> SortformerDiarizer::modelFrameHz() const {
    return 1.0 / static_cast<double>(config_.frameDurationSeconds());
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::timeline() const {
    auto guard = lockForRead();
    return timeline_;
}

SortformerStreamingState SortformerDiarizer::state() const {
    auto guard = lockForRead();
    return state_;
}

std::vector<float> SortformerDiarizer::normalized(std::span<const float> samples,
                                                  std::optional<double> sourceSampleRate) const {
    if (!sourceSampleRate || *sourceSampleRate == static_cast<double>(config_.sampleRate))
        return {samples.begin(), samples.end()};
    const AudioConverter converter(static_cast<double>(config_.sampleRate), false);
    return converter.resample(samples, *sourceSampleRate);
}

void SortformerDiarizer::addAudioLocked(std::span<const float> samples) {
    features_.appendAudio(samples);
    features_.preprocessAudioToFeatureTarget(features_.standardTarget());
}

void SortformerDiarizer::requireModelsLocked() const {
    if (!models_) throw SortformerError::notInitialized();
}

void SortformerDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    refuseCallFromCallback();
    const std::vector<float> audio = normalized(samples, sourceSampleRate);
    auto guard = lockForOperation();
    addAudioLocked(audio);
}

std::optional<DiarizerChunkResult> SortformerDiarizer::makeChunkResultLocked(
    const std::function<void(DiarizerChunkResult)>& handOver) {
    requireModelsLocked();
    const std::int64_t speakers = config_.numSpeakers;
    std::vector<float> confirmed;
    std::int64_t confirmedFrames = 0;
    std::vector<float> tentative;
    auto result = [&]() -> std::optional<DiarizerChunkResult> {
        if (confirmed.empty()) return std::nullopt;
        const auto tentativeFrames = static_cast<std::int64_t>(tentative.size()) / speakers;
        return DiarizerChunkResult(numFramesProcessed_, std::move(confirmed), confirmedFrames, std::move(tentative),
                                   tentativeFrames);
    };

    try {
        while (std::optional<SortformerStreamingFeatures::Chunk> chunk = features_.getNextChunkFeatures()) {
            const SortformerModels::MainModelOutput output = models_->runMainModel(
                chunk->mel, chunk->melLength, state_.spkcache, state_.spkcacheLength, state_.fifo, state_.fifoLength);
            // The context the chunk really carries: none for the first chunk
            // after any buffer reset, also one that follows a whole recording.
            const std::int64_t leftContext =
                (chunk->leftOffset + config_.subsamplingFactor / 2) / config_.subsamplingFactor;
            const StreamingUpdateResult update =
                stateUpdater_.streamingUpdate(state_, keptEmbeddings(output, config_.preEncoderDims),
                                              output.predictions, leftContext, config_.chunkRightContext);
            confirmed.insert(confirmed.end(), update.confirmed.begin(), update.confirmed.end());
            confirmedFrames += static_cast<std::int64_t>(update.confirmed.size()) / speakers;
            tentative = update.tentative;
            ++diarizerChunkIndex_;
        }
    } catch (...) {
        // The chunks that completed keep their place on the timeline, so the
        // frames after them are not shifted in time.
        if (std::optional<DiarizerChunkResult> partial = result(); partial && handOver) {
            try {
                handOver(std::move(*partial));
            } catch (...) {
                // The chunk's own failure is the one to report.
            }
        }
        throw;
    }
    return result();
}

DiarizerTimelineUpdate SortformerDiarizer::handOverLocked(const DiarizerChunkResult& result) {
    numFramesProcessed_ = result.startFrame + result.finalizedFrameCount;
    return timeline_->addChunk(result);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process() {
    auto guard = lockForOperation();
    std::optional<DiarizerChunkResult> result =
        makeChunkResultLocked([this](DiarizerChunkResult partial) { handOverLocked(partial); });
    if (!result) return std::nullopt;
    return handOverLocked(*result);
}

std::optional<DiarizerTimelineUpdate> SortformerDiarizer::process(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate) {
    refuseCallFromCallback();
    const std::vector<float> audio = normalized(samples, sourceSampleRate);
    auto guard = lockForOperation();
    addAudioLocked(audio);
    std::optional<DiarizerChunkResult> result =
        makeChunkResultLocked([this](DiarizerChunkResult partial) { handOverLocked(partial); });
    if (!result) return std::nullopt;
    return handOverLocked(*result);
}

std::optional<DiarizerChunkResult> SortformerDiarizer::finalizeSession() {
    auto guard = lockForOperation();
    requireModelsLocked();
    std::optional<DiarizerChunkResult> last;
    auto handOver = [&](DiarizerChunkResult result) {
        handOverLocked(result);
        result.tentativePredictions.clear();
        result.tentativeFrameCount = 0;
        last = std::move(result);
    };

    std::int64_t pending = timeline_->numTentativeFrames();
    if (std::optional<DiarizerChunkResult> result = makeChunkResultLocked(handOver)) {
        pending = result->tentativeFrameCount;
        handOver(std::move(*result));
    }

    // At most one chunk's worth of tentative frames is confirmed: the frames
    // past it were predicted without any right context.
    const std::int64_t target = numFramesProcessed_ + std::min(pending, config_.chunkLen);
    const std::int64_t padding = features_.exactFinalizationPaddingSamples(target, numFramesProcessed_);
    features_.appendSilence(padding);

    // Only the first `limit` confirmed frames of a padded chunk are real; the
    // rest and its tentative frames come from the silence.
    auto confirmUpTo = [&](DiarizerChunkResult result, std::int64_t limit) {
        const std::int64_t frames = std::min(result.finalizedFrameCount, limit);
        result.finalizedPredictions.resize(static_cast<std::size_t>(frames * config_.numSpeakers));
        result.finalizedFrameCount = frames;
        result.startFrame = numFramesProcessed_;
        result.tentativePredictions.clear();
        result.tentativeFrameCount = 0;
        handOver(std::move(result));
    };
    while (numFramesProcessed_ < target) {
        const std::int64_t remaining = target - numFramesProcessed_;
        const std::int64_t core = config_.chunkLen * config_.subsamplingFactor;
        features_.preprocessAudioToFeatureTarget(features_.startFeat() +
                                                 std::min(remaining * config_.subsamplingFactor, core) +
                                                 config_.chunkRightContext * config_.subsamplingFactor);
        std::optional<DiarizerChunkResult> result =
            makeChunkResultLocked([&](DiarizerChunkResult partial) { confirmUpTo(std::move(partial), remaining); });
        if (!result || result->finalizedFrameCount == 0) {
            logger_.warning("Sortformer finalize could not emit enough confirmed frames (" +
                            std::to_string(numFramesProcessed_) + " / " + std::to_string(target) + " frames)");
            break;
        }
        confirmUpTo(std::move(*result), remaining);
    }

    timeline_->finalize();
    return last;
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(std::span<const float> samples,
                                                                      std::optional<double> sourceSampleRate,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback) {
    refuseCallFromCallback();
    const std::vector<float> audio = normalized(samples, sourceSampleRate);
    auto guard = lockForOperation();
    return processCompleteLocked(audio, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                      std::optional<bool> keepingEnrolledSpeakers,
                                                                      bool finalizeOnCompletion,
                                                                      ProgressCallback progressCallback) {
    refuseCallFromCallback();
    const AudioConverter converter(static_cast<double>(config_.sampleRate), false);
    const std::vector<float> audio = converter.resampleAudioFile(audioFileURL);
    auto guard = lockForOperation();
    return processCompleteLocked(audio, keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> SortformerDiarizer::processCompleteLocked(const std::vector<float>& samples,
                                                                            std::optional<bool> keepingEnrolledSpeakers,
                                                                            bool finalizeOnCompletion,
                                                                            const ProgressCallback& progressCallback) {
    requireModelsLocked();
    // Right after initialisation, a reset or an enrolment nothing has been
    // streamed, so enrolled speakers and their cache carry into the recording.
    const bool keep = keepingEnrolledSpeakers.value_or(features_.isEmpty() && diarizerChunkIndex_ == 0);
    if (!keep) state_ = SortformerStreamingState(config_);
    resetBuffersLocked(keep);

    SortformerFeatureLoader loader(config_, samples);
    const std::int64_t sub = config_.subsamplingFactor;
    const auto totalSamples = static_cast<std::int64_t>(samples.size());
    const std::int64_t samplesPerChunk = config_.chunkLen * sub * config_.melStride;
    std::vector<float> confirmed;
    confirmed.reserve(static_cast<std::size_t>(std::max<std::int64_t>(0, loader.numChunks()) * config_.chunkLen *
                                               config_.numSpeakers));
    std::vector<float> tentative;
    std::int64_t chunkNumber = 0;
    while (std::optional<SortformerFeatureLoader::Chunk> chunk = loader.next()) {
        ++chunkNumber;
        const SortformerModels::MainModelOutput output =
            models_->runMainModel(chunk->chunkFeatures, chunk->chunkLength, state_.spkcache, state_.spkcacheLength,
                                  state_.fifo, state_.fifoLength);
        const std::int64_t leftContext = (chunk->leftOffset + sub / 2) / sub;
        const std::int64_t rightContext = (chunk->rightOffset + sub - 1) / sub;
        StreamingUpdateResult update = stateUpdater_.streamingUpdate(
            state_, keptEmbeddings(output, config_.preEncoderDims), output.predictions, leftContext, rightContext);
        confirmed.insert(confirmed.end(), update.confirmed.begin(), update.confirmed.end());
        tentative = std::move(update.tentative);
        ++diarizerChunkIndex_;
        if (progressCallback) {
            const CallbackScope scope(callbackThread_);
            std::int64_t processed = 0;
            if (__builtin_mul_overflow(diarizerChunkIndex_, samplesPerChunk, &processed)) processed = totalSamples;
            processed = std::min(totalSamples, processed);
            progressCallback(processed, totalSamples, chunkNumber);
        }
    }

    const auto totalProbs = static_cast<std::int64_t>(confirmed.size() + tentative.size());
    numFramesProcessed_ = totalProbs / config_.numSpeakers;
    if (config_.debugMode) {
        std::cout << "[DEBUG] Phase 2 complete: diarizerChunks=" << diarizerChunkIndex_ << ", totalProbs=" << totalProbs
                  << ", totalFrames=" << numFramesProcessed_ << std::endl;
    }
    timeline_->rebuild(confirmed, tentative, keep, finalizeOnCompletion);
    return timeline_;
}

std::shared_ptr<DiarizerSpeaker> SortformerDiarizer::enrollSpeaker(std::span<const float> samples,
                                                                   std::optional<double> sourceSampleRate,
                                                                   std::optional<std::string> name,
                                                                   bool overwritingAssignedSpeakerName) {
    refuseCallFromCallback();
    const std::string label = name ? "named '" + *name + "'" : "(no name)";
    if (samples.empty()) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
        return nullptr;
    }
    const std::vector<float> audio = normalized(samples, sourceSampleRate);
    auto guard = lockForOperation();
    requireModelsLocked();

    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
    std::set<std::int64_t> kept;
    for (const auto& [index, speaker] : timeline_->speakers()) kept.insert(index);
    auto keepOnly = [&] {
        timeline_->resetKeepingSpeakersWhere(
            [&](const DiarizerSpeaker& speaker) { return kept.contains(speaker.index()); });
        clearStreamLocked();
    };

    // The enrolment audio continues the current speaker cache and FIFO.
    features_.reset();
    diarizerChunkIndex_ = 0;
    addAudioLocked(audio);

    auto handOver = [this](DiarizerChunkResult partial) { handOverLocked(partial); };
    std::optional<DiarizerChunkResult> result = makeChunkResultLocked(handOver);
    if (!result) {
        const float seconds = static_cast<float>(config_.subsamplingFactor * config_.melStride) /
                              static_cast<float>(config_.sampleRate) *
                              static_cast<float>(config_.chunkLen + config_.chunkRightContext);
        logger_.warning("Failed to enroll speaker " + label + ": not enough audio was provided. " +
                        "Please provide at least " + formatted("%.2f", seconds) + " seconds of speech.");
        return nullptr;
    }
    while (result) {
        handOverLocked(*result);
        result = makeChunkResultLocked(handOver);
    }

    std::shared_ptr<DiarizerSpeaker> chosen;
    std::int64_t mostFrames = 0;
    for (const auto& [index, speaker] : timeline_->speakers()) {
        const std::int64_t frames = speaker->numSpeechFrames();
        if (!chosen || frames > mostFrames) {
            chosen = speaker;
            mostFrames = frames;
        }
    }

    std::shared_ptr<DiarizerSpeaker> enrolled;
    if (!chosen || !chosen->hasSegments()) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
    } else {
        if (const std::optional<std::string> existing = chosen->name()) {
            const std::string index = std::to_string(chosen->index());
            if (!overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + label + ": diarizer matched existing speaker '" +
                                *existing + "' " + "at index " + index + " and overwritingAssignedSpeakerName=false");
                keepOnly();
                return nullptr;
            }
            logger_.warning("Newly-enrolled speaker " + label + " will overwrite the old one named " + *existing +
                            " at index " + index);
        }
        chosen->setName(name);
        kept.insert(chosen->index());
        enrolled = chosen;
    }
    keepOnly();

    if (enrolled) {
        const auto count = static_cast<std::int64_t>(audio.size());
        logger_.info("Enrolled speaker " + label + " with " + std::to_string(count) + " samples " + "(" +
                     formatted("%.1f", static_cast<double>(count) / static_cast<double>(config_.sampleRate)) + "s), " +
                     "spkcache=" + std::to_string(state_.spkcacheLength) +
                     ", fifo=" + std::to_string(state_.fifoLength));
    }
    return enrolled;
}

void SortformerDiarizer::reset() {
    auto guard = lockForOperation();
    state_ = SortformerStreamingState(config_);
    resetBuffersLocked(false);
    logger_.debug("Sortformer state reset");
}

void SortformerDiarizer::cleanup() {
    auto guard = lockForOperation();
    models_.reset();
    state_.cleanup();
    resetBuffersLocked(false);
    logger_.info("Sortformer resources cleaned up");
}

void SortformerDiarizer::resetBuffersLocked(bool keepingSpeakers) {
    clearStreamLocked();
    timeline_->reset(keepingSpeakers);
}

void SortformerDiarizer::clearStreamLocked() {
    features_.reset();
    numFramesProcessed_ = 0;
    diarizerChunkIndex_ = 0;
}

}  // namespace sonavex
