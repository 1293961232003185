// Frame bookkeeping of an LS-EEND stream: which steps yield committed frames,
// the preview on a copy of the state, and the padding and flush at the end.
#include "Sonavex/diarization/lseend/LSEENDStreamingSession.h"

#include <cmath>

#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDInferenceHelper.h"

namespace sonavex {

namespace {

std::shared_ptr<LSEENDInferenceHelper> checkedEngine(std::shared_ptr<LSEENDInferenceHelper> engine,
                                                     std::int64_t inputSampleRate) {
    if (inputSampleRate != engine->targetSampleRate())
        throw LSEENDError::unsupportedAudio("Stateful LS-EEND streaming expects " +
                                            std::to_string(engine->targetSampleRate()) + " Hz audio, received " +
                                            std::to_string(inputSampleRate) + " Hz.");
    return engine;
}

std::shared_ptr<AudioMelSpectrogram> spectrogramOrEngines(std::shared_ptr<AudioMelSpectrogram> given,
                                                          const LSEENDInferenceHelper& engine) {
    return given ? std::move(given) : engine.melSpectrogram();
}

}  // namespace

LSEENDMatrix cropRealTracks(const LSEENDMatrix& full) {
    const std::int64_t columns = full.columns();
    if (columns < 3) return LSEENDMatrix::empty(0);
    const std::int64_t kept = columns - 2;
    std::vector<float> values;
    values.reserve(static_cast<std::size_t>(full.rows() * kept));
    for (std::int64_t row = 0; row < full.rows(); ++row) {
        const auto frame = full.row(row);
        values.insert(values.end(), frame.begin() + 1, frame.end() - 1);
    }
    return LSEENDMatrix::validating(full.rows(), kept, std::move(values));
}

LSEENDStreamingSession::LSEENDStreamingSession(std::shared_ptr<LSEENDInferenceHelper> engine,
                                               std::int64_t inputSampleRate,
                                               std::shared_ptr<AudioMelSpectrogram> melSpectrogram)
    : engine_(checkedEngine(std::move(engine), inputSampleRate)),
      inputSampleRate_(inputSampleRate),
      featureExtractor_(engine_->metadata(), spectrogramOrEngines(std::move(melSpectrogram), *engine_)),
      state_(engine_->initialState()),
      zeroFrame_(static_cast<std::size_t>(engine_->metadata().inputDim()), 0.0f) {}

double LSEENDStreamingSession::durationSeconds() const noexcept {
    return static_cast<double>(totalInputSamples_) / static_cast<double>(std::max<std::int64_t>(inputSampleRate_, 1));
}

LSEENDMatrix LSEENDStreamingSession::fullLogitMatrix(std::vector<float> values) const {
    const std::int64_t columns = engine_->decodeMaxSpeakers();
    const auto rows = static_cast<std::int64_t>(values.size()) / columns;
    return LSEENDMatrix::validating(rows, columns, std::move(values));
}

void LSEENDStreamingSession::recordCommitted(std::vector<float> values) {
    if (!values.empty()) fullLogitChunks_.push_back(fullLogitMatrix(std::move(values)));
}

void LSEENDStreamingSession::ingestFeatures(const LSEENDMatrix& features, std::vector<float>& committed) {
    const std::int64_t convDelay = engine_->metadata().convDelay();
    for (std::int64_t row = 0; row < features.rows(); ++row) {
        const bool decode = totalFeatureFrames_ >= convDelay;
        LSEENDStepOutput step = engine_->predictStep(features.row(row), state_, 1.0f, decode ? 1.0f : 0.0f);
        state_ = std::move(step.state);
        ++totalFeatureFrames_;
        if (decode) {
            committed.insert(committed.end(), step.fullLogits.begin(), step.fullLogits.end());
            ++emittedFrames_;
        }
    }
}

LSEENDMatrix LSEENDStreamingSession::flushTail(const LSEENDModelState& from, std::int64_t pendingFrames) {
    std::vector<float> values;
    LSEENDModelState state = from;
    for (std::int64_t i = 0; i < pendingFrames; ++i) {
        LSEENDStepOutput step = engine_->predictStep(zeroFrame_, state, 0.0f, 1.0f);
        values.insert(values.end(), step.fullLogits.begin(), step.fullLogits.end());
        state = std::move(step.state);
    }
    return fullLogitMatrix(std::move(values));
}

std::optional<LSEENDStreamingUpdate> LSEENDStreamingSession::buildUpdate(const LSEENDMatrix& committedFullLogits,
                                                                         bool includePreview) {
    const std::int64_t startFrame = emittedFrames_ - committedFullLogits.rows();
    LSEENDMatrix logits = cropRealTracks(committedFullLogits);
    LSEENDMatrix probabilities = cropRealTracks(committedFullLogits.applyingSigmoid());
    if (committedFullLogits.rows() >= 1) fullLogitChunks_.push_back(committedFullLogits);

    LSEENDMatrix preview = LSEENDMatrix::empty(engine_->decodeMaxSpeakers());
    if (includePreview) preview = flushTail(state_.copy(), totalFeatureFrames_ - emittedFrames_);
    LSEENDMatrix previewLogits = cropRealTracks(preview);
    LSEENDMatrix previewProbabilities = cropRealTracks(preview.applyingSigmoid());

    if (logits.isEmpty() && previewLogits.isEmpty()) return std::nullopt;
    return LSEENDStreamingUpdate{startFrame,
                                 std::move(logits),
                                 std::move(probabilities),
                                 emittedFrames_,
                                 std::move(previewLogits),
                                 std::move(previewProbabilities),
                                 engine_->modelFrameHz(),
                                 durationSeconds(),
                                 emittedFrames_};
}

std::optional<LSEENDStreamingUpdate> LSEENDStreamingSession::pushAudio(std::span<const float> samples) {
    if (finalized_) throw LSEENDError::unsupportedAudio("Streaming session already finalized.");
    if (samples.empty()) return std::nullopt;
    totalInputSamples_ += static_cast<std::int64_t>(samples.size());
    const LSEENDMatrix features = featureExtractor_.pushAudio(samples);
    std::vector<float> committed;
    try {
        ingestFeatures(features, committed);
    } catch (...) {
        // The frames before the failing step are counted as emitted, so their
        // logits must be in the committed blocks too.
        recordCommitted(std::move(committed));
        throw;
    }
    return buildUpdate(fullLogitMatrix(std::move(committed)), true);
}

std::int64_t LSEENDStreamingSession::exactFinalizationPaddingSamples(std::int64_t targetEndFrame) const {
    if (targetEndFrame < 1) return 0;
    const LSEENDModelMetadata& metadata = engine_->metadata();
    const std::int64_t blockSize = metadata.resolvedHopLength() * metadata.resolvedSubsampling();
    std::int64_t targetSamples = 0;
    if (__builtin_mul_overflow(targetEndFrame, blockSize, &targetSamples))
        throw LSEENDError::unsupportedAudio("Finalization padding overflowed for " + std::to_string(targetEndFrame) +
                                            " frames at block size " + std::to_string(blockSize) + ".");
    return std::max<std::int64_t>(0, targetSamples - totalInputSamples_);
}

std::optional<LSEENDStreamingUpdate> LSEENDStreamingSession::finalize() {
    if (finalized_) return std::nullopt;
    const double target = std::round(engine_->modelFrameHz() * durationSeconds());
    if (!std::isfinite(target) || target >= 9.2e18 || target <= -9.2e18)
        throw LSEENDError::unsupportedAudio("Finalization target of " + std::to_string(target) +
                                            " frames is out of range.");
    const std::int64_t padding = exactFinalizationPaddingSamples(static_cast<std::int64_t>(target));

    std::vector<float> committed;
    LSEENDMatrix flushed = LSEENDMatrix::empty(engine_->decodeMaxSpeakers());
    try {
        if (padding >= 1) {
            const std::vector<float> silence(static_cast<std::size_t>(padding), 0.0f);
            ingestFeatures(featureExtractor_.pushAudio(silence), committed);
        }
        ingestFeatures(featureExtractor_.finalize(), committed);
        const std::int64_t pending = totalFeatureFrames_ - emittedFrames_;
        if (pending >= 1) flushed = flushTail(state_, pending);
    } catch (...) {
        recordCommitted(std::move(committed));
        throw;
    }
    emittedFrames_ += flushed.rows();
    finalized_ = true;
    return buildUpdate(fullLogitMatrix(std::move(committed)).appendingRows(flushed), false);
}

LSEENDInferenceResult LSEENDStreamingSession::snapshot() const {
    std::vector<float> values;
    for (const LSEENDMatrix& chunk : fullLogitChunks_)
        values.insert(values.end(), chunk.values().begin(), chunk.values().end());
    const LSEENDMatrix full = fullLogitMatrix(std::move(values));
    const LSEENDMatrix fullProbabilities = full.applyingSigmoid();
    return {cropRealTracks(full), cropRealTracks(fullProbabilities), full,
            fullProbabilities,    engine_->modelFrameHz(),           durationSeconds()};
}

}  // namespace sonavex
