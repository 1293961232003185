// The offline diarizer's settings in six groups (segmentation windows,
// embedding batches, clustering, VBx, post-processing and export), the
// community preset every caller starts from, one-level accessors for callers
// that prefer them, the window and hop in samples, and the check every run
// makes before it touches audio.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonavex {

struct OfflineDiarizerConfig {
    struct Segmentation {
        double windowDurationSeconds = 10.0;
        std::int64_t sampleRate = 16000;
        double minDurationOn = 0.0;
        double minDurationOff = 0.0;
        double stepRatio = 0.2;
        float speechOnsetThreshold = 0.5f;
        float speechOffsetThreshold = 0.5f;
        static Segmentation community() { return {}; }
        bool operator==(const Segmentation&) const = default;
    };

    struct Embedding {
        std::int64_t batchSize = 32;
        bool excludeOverlap = true;
        double minSegmentDurationSeconds = 1.0;
        static Embedding community() { return {}; }
        bool operator==(const Embedding&) const = default;
    };

    struct Clustering {
        double threshold = 0.6;
        double warmStartFa = 0.07;
        double warmStartFb = 0.8;
        std::optional<std::int64_t> minSpeakers;
        std::optional<std::int64_t> maxSpeakers;
        std::optional<std::int64_t> numSpeakers;
        static Clustering community() { return {}; }
        bool operator==(const Clustering&) const = default;
    };

    struct VBx {
        std::int64_t maxIterations = 20;
        double convergenceTolerance = 0.0001;
        static VBx community() { return {}; }
        bool operator==(const VBx&) const = default;
    };

    struct PostProcessing {
        double minGapDurationSeconds = 0.1;
        bool exclusiveSegments = true;
        static PostProcessing community() { return {}; }
        bool operator==(const PostProcessing&) const = default;
    };

    struct Export {
        std::optional<std::string> embeddingsPath;
        static Export none() { return {}; }
        bool operator==(const Export&) const = default;
    };

    Segmentation segmentation;
    Embedding embedding;
    Clustering clustering;
    VBx vbx;
    PostProcessing postProcessing;
    Export exportSettings;

    // The default configuration: the community groups and no export.
    OfflineDiarizerConfig() = default;
    OfflineDiarizerConfig(Segmentation segmentation, Embedding embedding, Clustering clustering, VBx vbx,
                          PostProcessing postProcessing, Export exportSettings);
    // The eighteen one-level values; no speaker-count bounds.
    OfflineDiarizerConfig(double clusteringThreshold, double Fa, double Fb, double windowDuration,
                          std::int64_t sampleRate, double segmentationStepRatio, std::int64_t embeddingBatchSize,
                          bool embeddingExcludeOverlap, double minSegmentDuration, double minGapDuration,
                          bool exclusiveSegments, float speechOnsetThreshold, float speechOffsetThreshold,
                          double segmentationMinDurationOn, double segmentationMinDurationOff,
                          std::int64_t maxVBxIterations, double convergenceTolerance,
                          std::optional<std::string> embeddingExportPath);

    [[nodiscard]] static OfflineDiarizerConfig defaultConfig() { return {}; }

    // One-level views of the nested fields, readable and writable.
    [[nodiscard]] double clusteringThreshold() const { return clustering.threshold; }
    double& clusteringThreshold() { return clustering.threshold; }
    [[nodiscard]] double Fa() const { return clustering.warmStartFa; }
    double& Fa() { return clustering.warmStartFa; }
    [[nodiscard]] double Fb() const { return clustering.warmStartFb; }
    double& Fb() { return clustering.warmStartFb; }
    [[nodiscard]] double windowDuration() const { return segmentation.windowDurationSeconds; }
    double& windowDuration() { return segmentation.windowDurationSeconds; }
    [[nodiscard]] std::int64_t sampleRate() const { return segmentation.sampleRate; }
    std::int64_t& sampleRate() { return segmentation.sampleRate; }
    [[nodiscard]] double segmentationStepRatio() const { return segmentation.stepRatio; }
    double& segmentationStepRatio() { return segmentation.stepRatio; }
    [[nodiscard]] std::int64_t embeddingBatchSize() const { return embedding.batchSize; }
    std::int64_t& embeddingBatchSize() { return embedding.batchSize; }
    [[nodiscard]] bool embeddingExcludeOverlap() const { return embedding.excludeOverlap; }
    bool& embeddingExcludeOverlap() { return embedding.excludeOverlap; }
    [[nodiscard]] double minSegmentDuration() const { return embedding.minSegmentDurationSeconds; }
    double& minSegmentDuration() { return embedding.minSegmentDurationSeconds; }
    [[nodiscard]] double minGapDuration() const { return postProcessing.minGapDurationSeconds; }
    double& minGapDuration() { return postProcessing.minGapDurationSeconds; }
    [[nodiscard]] bool exclusiveSegments() const { return postProcessing.exclusiveSegments; }
    bool& exclusiveSegments() { return postProcessing.exclusiveSegments; }
    [[nodiscard]] float speechOnsetThreshold() const { return segmentation.speechOnsetThreshold; }
    float& speechOnsetThreshold() { return segmentation.speechOnsetThreshold; }
    [[nodiscard]] float speechOffsetThreshold() const { return segmentation.speechOffsetThreshold; }
    float& speechOffsetThreshold() { return segmentation.speechOffsetThreshold; }
    [[nodiscard]] double segmentationMinDurationOn() const { return segmentation.minDurationOn; }
    double& segmentationMinDurationOn() { return segmentation.minDurationOn; }
    [[nodiscard]] double segmentationMinDurationOff() const { return segmentation.minDurationOff; }
    double& segmentationMinDurationOff() { return segmentation.minDurationOff; }
    [[nodiscard]] std::int64_t maxVBxIterations() const { return vbx.maxIterations; }
    std::int64_t& maxVBxIterations() { return vbx.maxIterations; }
    [[nodiscard]] double convergenceTolerance() const { return vbx.convergenceTolerance; }
    double& convergenceTolerance() { return vbx.convergenceTolerance; }
    [[nodiscard]] const std::optional<std::string>& embeddingExportPath() const {
        return exportSettings.embeddingsPath;
    }
    std::optional<std::string>& embeddingExportPath() { return exportSettings.embeddingsPath; }

    // Window length times sample rate, truncated toward zero. A length that
    // is not finite or beyond 64 bits (which validate() refuses) is clamped
    // to the 64-bit range, nan to 0, so that no caller converts it unchecked.
    [[nodiscard]] std::int64_t samplesPerWindow() const;
    // The hop between window starts: step ratio times samplesPerWindow,
    // truncated, at least 1.
    [[nodiscard]] std::int64_t samplesPerStep() const;

    // Throws the first broken rule as OfflineDiarizationError; the
    // speaker-count bounds are not looked at.
    void validate() const;

    // Copies with the speaker-count bounds replaced; neither checks its values.
    [[nodiscard]] OfflineDiarizerConfig withSpeakers(std::optional<std::int64_t> min,
                                                     std::optional<std::int64_t> max) const;
    [[nodiscard]] OfflineDiarizerConfig withSpeakers(std::int64_t exactly) const;

    bool operator==(const OfflineDiarizerConfig&) const = default;
};

}  // namespace sonavex
