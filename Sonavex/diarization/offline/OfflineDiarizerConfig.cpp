#include "Sonavex/diarization/offline/OfflineDiarizerConfig.h"

#include <cmath>
#include <limits>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/shared/NumberText.h"

namespace sonavex {

namespace {

// 2^63: the first double past the signed 64-bit range.
constexpr double int64Limit = 9223372036854775808.0;

double windowLength(const OfflineDiarizerConfig::Segmentation& segmentation) {
    return segmentation.windowDurationSeconds * static_cast<double>(segmentation.sampleRate);
}

bool fitsInt64(double value) {
    return std::isfinite(value) && value >= -int64Limit && value < int64Limit;
}

std::int64_t truncatedClamped(double value) {
    if (std::isnan(value)) return 0;
    if (value >= int64Limit) return std::numeric_limits<std::int64_t>::max();
    if (value <= -int64Limit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

OfflineDiarizationError invalid(const std::string& detail) {
    return OfflineDiarizationError::invalidConfiguration(detail);
}

}  // namespace

OfflineDiarizerConfig::OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering,
                                             VBx vbx, PostProcessing postProcessing, Export exportSettings)
    : segmentation(segmentation),
      embedding(embedding),
      clustering(clustering),
      vbx(vbx),
      postProcessing(postProcessing),
      exportSettings(std::move(exportSettings)) {}

OfflineDiarizerConfig::OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                                             std::int64_t sampleRate, double segmentationStepRatio,
                                             std::int64_t embeddingBatchSize, bool embeddingExcludeOverlap,
                                             double minSegmentDuration, double minGapDuration, bool exclusiveSegments,
                                             float speechOnsetThreshold, float speechOffsetThreshold,
                                             double segmentationMinDurationOn, double segmentationMinDurationOff,
                                             std::int64_t maxVBxIterations, double convergenceTolerance,
                                             std::optional<std::string> embeddingExportPath)
    : segmentation{windowDuration,        sampleRate,           segmentationMinDurationOn, segmentationMinDurationOff,
                   segmentationStepRatio, speechOnsetThreshold, speechOffsetThreshold},
      embedding{embeddingBatchSize, embeddingExcludeOverlap, minSegmentDuration},
      clustering{clusteringThreshold, Fa, Fb, std::nullopt, std::nullopt, std::nullopt},
      vbx{maxVBxIterations, convergenceTolerance},
      postProcessing{minGapDuration, exclusiveSegments},
      exportSettings{std::move(embeddingExportPath)} {}

std::int64_t OfflineDiarizerConfig::samplesPerWindow() const {
    return truncatedClamped(windowLength(segmentation));
}

std::int64_t OfflineDiarizerConfig::samplesPerStep() const {
    const std::int64_t step = truncatedClamped(segmentation.stepRatio * static_cast<double>(samplesPerWindow()));
    return step < 1 ? 1 : step;
}

void OfflineDiarizerConfig::validate() const {
    // Each rule states what a good value is, so nan fails every rule it meets.
    const double threshold = clustering.threshold;
    // The clustering reads the threshold as a cosine similarity: above 1 no
    // two embeddings that differ at all could ever join.
    if (!(threshold > 0 && threshold <= 1.0))
        throw invalid("clustering.threshold must be within (0, 1], got " + numberText(threshold));
    if (!(clustering.warmStartFa > 0 && clustering.warmStartFb > 0))
        throw invalid("clustering warm-start Fa/Fb must be positive (Fa=" + numberText(clustering.warmStartFa) +
                      ", Fb=" + numberText(clustering.warmStartFb) + ")");
    if (!(segmentation.windowDurationSeconds > 0))
        throw invalid("segmentation.windowDurationSeconds must be positive, got " +
                      numberText(segmentation.windowDurationSeconds));
    if (!(segmentation.sampleRate >= 1)) throw invalid("sampleRate must be positive");
    if (!(segmentation.stepRatio > 0 && segmentation.stepRatio <= 1))
        throw invalid("segmentation.stepRatio must be within (0, 1], got " + numberText(segmentation.stepRatio));
    if (!(embedding.batchSize >= 1)) throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be > 0");
    if (!(embedding.batchSize <= 32))
        throw OfflineDiarizationError::invalidBatchSize("embeddingBatchSize must be <= 32 to fit PLDA batch limits");
    if (!(vbx.maxIterations >= 1))
        throw invalid("maxVBxIterations must be > 0, got " + std::to_string(vbx.maxIterations));
    if (!(vbx.convergenceTolerance > 0)) throw invalid("convergenceTolerance must be positive");
    if (!(embedding.minSegmentDurationSeconds >= 0)) throw invalid("embedding.minSegmentDuration must be >= 0");
    if (!(postProcessing.minGapDurationSeconds >= 0)) throw invalid("minGapDuration must be >= 0");
    if (!(segmentation.minDurationOn >= 0)) throw invalid("segmentation.minDurationOn must be >= 0");
    if (!(segmentation.minDurationOff >= 0)) throw invalid("segmentation.minDurationOff must be >= 0");
    const float onset = segmentation.speechOnsetThreshold;
    if (!(onset >= 0 && onset <= 1))
        throw invalid("speechOnsetThreshold must be within [0, 1], got " + numberText(onset));
    const float offset = segmentation.speechOffsetThreshold;
    if (!(offset >= 0 && offset <= onset))
        throw invalid("speechOffsetThreshold must be within [0, speechOnsetThreshold], got " + numberText(offset));
    // A window of infinite or huge length passes the rules above; refused here
    // so that no later step turns it into a sample count.
    const double length = windowLength(segmentation);
    if (!fitsInt64(length))
        throw invalid("segmentation window length in samples must fit a 64-bit integer, got " + numberText(length));
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::optional<std::int64_t> min,
                                                          std::optional<std::int64_t> max) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.minSpeakers = min;
    copy.clustering.maxSpeakers = max;
    copy.clustering.numSpeakers.reset();
    return copy;
}

OfflineDiarizerConfig OfflineDiarizerConfig::withSpeakers(std::int64_t exactly) const {
    OfflineDiarizerConfig copy = *this;
    copy.clustering.numSpeakers = exactly;
    copy.clustering.minSpeakers.reset();
    copy.clustering.maxSpeakers.reset();
    return copy;
}

}  // namespace sonavex
