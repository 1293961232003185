// Streaming, whole-recording and enrolment paths of the LS-EEND diarizer.
#include "Sonavex/diarization/lseend/LSEENDDiarizer.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/shared/AudioConverter.h"

namespace sonavex {

namespace {

LSEENDError notInitialized() {
    return LSEENDError::modelPredictionFailed("LS-EEND processor not initialized. Call initialize() first.");
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The timeline has one slot per real track, so the model must report as many.
void requireRealTracks(const LSEENDModelMetadata& metadata) {
    const std::int64_t real = metadata.realOutputDim();
    if (real < 1)
        throw LSEENDError::invalidMetadata("\"real_output_dim\" must be at least 1, is " + std::to_string(real) + ".");
    if (real != metadata.maxNspks() - 2)
        throw LSEENDError::invalidMetadata(
            "\"real_output_dim\" " + std::to_string(real) +
            " differs from \"max_nspks\" − 2 = " + std::to_string(metadata.maxNspks() - 2) + ".");
}

std::vector<float> valuesWhenFilled(const LSEENDMatrix& matrix) {
    if (matrix.rows() >= 1 && matrix.columns() >= 1) return matrix.values();
    return {};
}

bool hasFilledRows(const LSEENDMatrix& matrix) {
    return matrix.rows() >= 1 && matrix.columns() >= 1 && !matrix.values().empty();
}

}  // namespace

// The diarizer's lock, refusing a call made from inside one of its own
// operations (a progress callback calling back) instead of locking twice.
class LSEENDDiarizer::Hold {
public:
    explicit Hold(const LSEENDDiarizer& diarizer) : diarizer_(diarizer) {
        if (diarizer.holder_ == std::this_thread::get_id())
            throw LSEENDError::modelPredictionFailed(
                "The LS-EEND diarizer was called from inside one of its own operations (a progress callback).");
        lock_ = std::unique_lock(diarizer.lock_);
        diarizer.holder_ = std::this_thread::get_id();
    }
    ~Hold() { diarizer_.holder_ = std::thread::id(); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    const LSEENDDiarizer& diarizer_;
    std::unique_lock<std::mutex> lock_;
};

LSEENDDiarizer::LSEENDDiarizer(platform::MLComputeUnits computeUnits, float onsetThreshold, float offsetThreshold,
                               std::int64_t onsetPadFrames, std::int64_t offsetPadFrames, std::int64_t minFramesOn,
                               std::int64_t minFramesOff, std::optional<std::int64_t> maxStoredFrames)
    : LSEENDDiarizer(computeUnits,
                     DiarizerTimelineConfig(1, 0.1F, onsetThreshold, offsetThreshold, onsetPadFrames, offsetPadFrames,
                                            minFramesOn, minFramesOff, maxStoredFrames)) {}

LSEENDDiarizer::LSEENDDiarizer(platform::MLComputeUnits computeUnits, DiarizerTimelineConfig timelineConfig)
    : computeUnits_(computeUnits),
      timeline_(std::make_shared<DiarizerTimeline>(timelineConfig)),
      timelineConfig_(std::move(timelineConfig)) {}

void LSEENDDiarizer::initialize(ModelNames::LSEEND::Variant variant) {
    initialize(LSEENDModelDescriptor::loadFromHuggingFace(variant, std::nullopt, computeUnits_));
}

void LSEENDDiarizer::initialize(const LSEENDModelDescriptor& descriptor) {
    auto engine = LSEENDInferenceHelper::load(descriptor, computeUnits_);
    const LSEENDModelMetadata& metadata = engine->metadata();
    install(engine, "Initialized LS-EEND " + ModelNames::LSEEND::rawValue(descriptor.variant) + ": " +
                        std::to_string(metadata.realOutputDim()) + " speakers, " +
                        formatted("%.1f", engine->modelFrameHz()) + " Hz, " +
                        formatted("%.2f", engine->streamingLatencySeconds()) + "s latency");
}

void LSEENDDiarizer::initialize(std::shared_ptr<LSEENDInferenceHelper> engine) {
    install(std::move(engine), "Initialized LS-EEND with pre-loaded engine");
}

void LSEENDDiarizer::install(std::shared_ptr<LSEENDInferenceHelper> engine, const std::string& logLine) {
    requireRealTracks(engine->metadata());
    auto spectrogram = makeLSEENDSpectrogram(engine->featureConfig());
    {
        Hold hold(*this);
        DiarizerTimelineConfig config = timelineConfig_;
        config.numSpeakers = engine->metadata().realOutputDim();
        config.frameDurationSeconds = static_cast<float>(1.0 / engine->modelFrameHz());
        // Built first: a configuration the timeline refuses leaves everything as it was.
        auto timeline = std::make_shared<DiarizerTimeline>(config);
        timelineConfig_ = config;
        engine_ = std::move(engine);
        melSpectrogram_ = std::move(spectrogram);
        timeline_ = std::move(timeline);
        session_.reset();
        pendingAudio_.clear();
        numFramesProcessed_ = 0;
        visibleStartFrameOffset_ = 0;
    }
    logger_.info(logLine);
}

bool LSEENDDiarizer::isAvailable() const {
    Hold hold(*this);
    return engine_ != nullptr;
}

std::int64_t LSEENDDiarizer::numFramesProcessed() const {
    Hold hold(*this);
    return numFramesProcessed_;
}

std::optional<std::int64_t> LSEENDDiarizer::targetSampleRate() const {
    Hold hold(*this);
    return engine_ ? std::optional(engine_->targetSampleRate()) : std::nullopt;
}

std::optional<double> LSEENDDiarizer::modelFrameHz() const {
    Hold hold(*this);
    return engine_ ? std::optional(engine_->modelFrameHz()) : std::nullopt;
}

std::optional<std::int64_t> LSEENDDiarizer::numSpeakers() const {
    Hold hold(*this);
    return engine_ ? std::optional(engine_->metadata().realOutputDim()) : std::nullopt;
}

std::optional<double> LSEENDDiarizer::streamingLatencySeconds() const {
    Hold hold(*this);
    return engine_ ? std::optional(engine_->streamingLatencySeconds()) : std::nullopt;
}

std::optional<std::int64_t> LSEENDDiarizer::decodeMaxSpeakers() const {
    Hold hold(*this);
    return engine_ ? std::optional(engine_->decodeMaxSpeakers()) : std::nullopt;
}

DiarizerTimelineConfig LSEENDDiarizer::timelineConfig() const {
    Hold hold(*this);
    return timelineConfig_;
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::timeline() const {
    Hold hold(*this);
    return timeline_;
}

std::vector<float> LSEENDDiarizer::normalizedSamples(std::span<const float> samples,
                                                     std::optional<double> sourceSampleRate) const {
    if (!engine_ || !sourceSampleRate) return {samples.begin(), samples.end()};
    const auto target = static_cast<double>(engine_->targetSampleRate());
    if (*sourceSampleRate == target) return {samples.begin(), samples.end()};
    return AudioConverter(target).resample(samples, *sourceSampleRate);
}

void LSEENDDiarizer::requireEngine() const {
    if (!engine_) throw notInitialized();
}

LSEENDStreamingSession LSEENDDiarizer::newSession() const {
    return engine_->createSession(engine_->targetSampleRate(), melSpectrogram_);
}

LSEENDStreamingSession& LSEENDDiarizer::sessionCreatingIfNeeded() {
    if (!session_) session_.emplace(newSession());
    return *session_;
}

void LSEENDDiarizer::addAudio(std::span<const float> samples) {
    Hold hold(*this);
    pendingAudio_.insert(pendingAudio_.end(), samples.begin(), samples.end());
}

void LSEENDDiarizer::addAudio(std::span<const float> samples, std::optional<double> sourceSampleRate) {
    Hold hold(*this);
    const std::vector<float> normalized = normalizedSamples(samples, sourceSampleRate);
    pendingAudio_.insert(pendingAudio_.end(), normalized.begin(), normalized.end());
}

DiarizerChunkResult LSEENDDiarizer::chunkFrom(const LSEENDStreamingUpdate& update, bool withPreview) const {
    std::vector<float> finalized = valuesWhenFilled(update.probabilities);
    const std::int64_t finalizedCount = finalized.empty() ? 0 : update.probabilities.rows();
    std::vector<float> tentative = withPreview ? valuesWhenFilled(update.previewProbabilities) : std::vector<float>{};
    const std::int64_t tentativeCount = tentative.empty() ? 0 : update.previewProbabilities.rows();
    return {std::max<std::int64_t>(0, update.startFrame - visibleStartFrameOffset_), std::move(finalized),
            finalizedCount, std::move(tentative), tentativeCount};
}

DiarizerTimelineUpdate LSEENDDiarizer::addToTimeline(const DiarizerChunkResult& chunk) {
    numFramesProcessed_ += chunk.finalizedFrameCount;
    return timeline_->addChunk(chunk);
}

std::optional<LSEENDStreamingUpdate> LSEENDDiarizer::pushCommitting(LSEENDStreamingSession& session,
                                                                    std::span<const float> samples) {
    const std::int64_t before = session.emittedFrames();
    try {
        return session.pushAudio(samples);
    } catch (...) {
        // Frames committed before the failing step are final: later chunks
        // number their frames after them, so the timeline must have them.
        const std::int64_t after = session.emittedFrames();
        if (after > before) {
            const LSEENDMatrix committed = session.snapshot().probabilities.slicingRows(before, after);
            if (hasFilledRows(committed)) {
                try {
                    (void)addToTimeline({std::max<std::int64_t>(0, before - visibleStartFrameOffset_),
                                         committed.values(),
                                         committed.rows(),
                                         {},
                                         0});
                } catch (const std::exception&) {
                    // The push's own failure is the one to report.
                }
            }
        }
        throw;
    }
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process() {
    Hold hold(*this);
    return processPending();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::process(std::span<const float> samples,
                                                              std::optional<double> sourceSampleRate) {
    Hold hold(*this);
    const std::vector<float> normalized = normalizedSamples(samples, sourceSampleRate);
    pendingAudio_.insert(pendingAudio_.end(), normalized.begin(), normalized.end());
    return processPending();
}

std::optional<DiarizerTimelineUpdate> LSEENDDiarizer::processPending() {
    requireEngine();
    if (pendingAudio_.empty()) return std::nullopt;
    const std::vector<float> audio = std::move(pendingAudio_);
    pendingAudio_.clear();
    const auto update = pushCommitting(sessionCreatingIfNeeded(), audio);
    if (!update) return std::nullopt;
    return addToTimeline(chunkFrom(*update, true));
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(std::span<const float> samples,
                                                                  std::optional<double> sourceSampleRate,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback) {
    Hold hold(*this);
    std::vector<float> normalized = normalizedSamples(samples, sourceSampleRate);
    requireEngine();
    return runComplete(std::move(normalized), keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::processComplete(const std::filesystem::path& audioFileURL,
                                                                  std::optional<bool> keepingEnrolledSpeakers,
                                                                  bool finalizeOnCompletion,
                                                                  ProgressCallback progressCallback) {
    Hold hold(*this);
    requireEngine();
    std::vector<float> samples =
        AudioConverter(static_cast<double>(engine_->targetSampleRate())).resampleAudioFile(audioFileURL);
    return runComplete(std::move(samples), keepingEnrolledSpeakers, finalizeOnCompletion, progressCallback);
}

std::shared_ptr<DiarizerTimeline> LSEENDDiarizer::runComplete(std::vector<float> samples,
                                                              std::optional<bool> keepingEnrolledSpeakers,
                                                              bool finalizeOnCompletion,
                                                              const ProgressCallback& progressCallback) {
    const bool keep = keepingEnrolledSpeakers.value_or(numFramesProcessed_ == 0 && pendingAudio_.empty());
    timeline_->reset(keep);
    numFramesProcessed_ = 0;
    pendingAudio_.clear();
    if (!keep) {
        visibleStartFrameOffset_ = 0;
        session_.reset();
    }
    const bool usesStoredSession = keep && session_.has_value();
    std::optional<LSEENDStreamingSession> ownSession;
    if (!usesStoredSession) ownSession.emplace(newSession());
    LSEENDStreamingSession& session = usesStoredSession ? *session_ : *ownSession;

    if (const auto update = pushCommitting(session, samples)) (void)addToTimeline(chunkFrom(*update, true));
    const auto count = static_cast<std::int64_t>(samples.size());
    if (progressCallback) progressCallback(count, count, 1);
    if (const auto final = session.finalize()) (void)addToTimeline(chunkFrom(*final, false));
    if (usesStoredSession) session_.reset();
    if (finalizeOnCompletion) timeline_->finalize();
    return timeline_;
}

std::optional<DiarizerChunkResult> LSEENDDiarizer::finalizeSession() {
    Hold hold(*this);
    if (!engine_ || !session_) return std::nullopt;
    std::optional<DiarizerChunkResult> first;
    if (!pendingAudio_.empty()) {
        const std::vector<float> audio = std::move(pendingAudio_);
        pendingAudio_.clear();
        if (const auto update = pushCommitting(*session_, audio)) {
            std::vector<float> values = valuesWhenFilled(update->probabilities);
            const std::int64_t count = values.empty() ? 0 : update->probabilities.rows();
            first = DiarizerChunkResult(numFramesProcessed_, std::move(values), count, {}, 0);
            (void)addToTimeline(*first);
        }
    }
    std::optional<DiarizerChunkResult> second;
    if (const auto update = session_->finalize()) {
        std::vector<float> values = valuesWhenFilled(update->probabilities);
        const std::int64_t count = values.empty() ? 0 : update->probabilities.rows();
        second = DiarizerChunkResult(numFramesProcessed_, std::move(values), count, {}, 0);
        (void)addToTimeline(*second);
    }
    timeline_->finalize();
    session_.reset();
    return second ? second : first;
}

std::shared_ptr<DiarizerSpeaker> LSEENDDiarizer::enrollSpeaker(std::span<const float> samples,
                                                               std::optional<double> sourceSampleRate,
                                                               std::optional<std::string> name,
                                                               bool overwritingAssignedSpeakerName) {
    Hold hold(*this);
    requireEngine();
    const std::string label = name ? "named '" + *name + "'" : "(no name)";
    const std::vector<float> normalized = normalizedSamples(samples, sourceSampleRate);
    if (normalized.empty()) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
        return nullptr;
    }
    if (timeline_->hasSegments())
        logger_.warning("Trying to enroll a speaker while timeline has segments; timeline will be reset");
    timeline_->reset(true);
    std::set<std::int64_t> keptSlots;
    for (const auto& [index, speaker] : timeline_->speakers()) keptSlots.insert(index);
    numFramesProcessed_ = 0;
    visibleStartFrameOffset_ = 0;
    pendingAudio_.clear();

    LSEENDStreamingSession& session = sessionCreatingIfNeeded();
    const auto update = pushCommitting(session, normalized);
    if (!update || (!hasFilledRows(update->probabilities) && !hasFilledRows(update->previewProbabilities))) {
        logger_.warning("Failed to enroll speaker " + label +
                        ": not enough audio was provided. Please provide at least " +
                        formatted("%.2f", engine_->streamingLatencySeconds()) + " seconds of speech.");
        return nullptr;
    }
    (void)addToTimeline(chunkFrom(*update, true));

    std::shared_ptr<DiarizerSpeaker> chosen;
    for (const auto& [index, speaker] : timeline_->speakers())
        if (!chosen || speaker->numSpeechFrames() > chosen->numSpeechFrames()) chosen = speaker;

    const auto closeEnrolment = [&] {
        visibleStartFrameOffset_ = session.snapshot().probabilities.rows();
        numFramesProcessed_ = 0;
        timeline_->resetKeepingSpeakersWhere(
            [&](const DiarizerSpeaker& speaker) { return keptSlots.contains(speaker.index()); });
        pendingAudio_.clear();
    };

    std::shared_ptr<DiarizerSpeaker> enrolled;
    if (!chosen || !chosen->hasSegments()) {
        logger_.warning("Failed to enroll speaker " + label + " because no speech detected");
    } else {
        if (const auto existing = chosen->name()) {
            if (!overwritingAssignedSpeakerName) {
                logger_.warning("Failed to enroll speaker " + label + ": diarizer matched existing speaker '" +
                                *existing + "' at index " + std::to_string(chosen->index()) +
                                " and overwritingAssignedSpeakerName=false");
                closeEnrolment();
                return nullptr;
            }
            logger_.warning("Newly-enrolled speaker " + label + " will overwrite the old one named " + *existing +
                            " at index " + std::to_string(chosen->index()));
        }
        chosen->setName(name);
        keptSlots.insert(chosen->index());
        enrolled = chosen;
    }
    closeEnrolment();
    if (enrolled) {
        const auto count = static_cast<double>(normalized.size());
        logger_.info("Enrolled speaker " + label + " with " + std::to_string(normalized.size()) + " samples (" +
                     formatted("%.1f", count / static_cast<double>(engine_->targetSampleRate())) +
                     "s), visible offset=" + std::to_string(visibleStartFrameOffset_));
    }
    return enrolled;
}

void LSEENDDiarizer::reset() {
    Hold hold(*this);
    session_.reset();
    timeline_->reset(false);
    pendingAudio_.clear();
    numFramesProcessed_ = 0;
    visibleStartFrameOffset_ = 0;
    logger_.debug("LS-EEND state reset");
}

void LSEENDDiarizer::cleanup() {
    Hold hold(*this);
    engine_.reset();
    session_.reset();
    melSpectrogram_.reset();
    timeline_->reset(false);
    pendingAudio_.clear();
    numFramesProcessed_ = 0;
    visibleStartFrameOffset_ = 0;
    logger_.info("LS-EEND resources cleaned up");
}

}  // namespace sonavex
