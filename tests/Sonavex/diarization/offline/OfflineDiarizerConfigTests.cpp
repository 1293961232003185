// The offline diarizer's settings: the preset's derived sample counts, each
// rule of the check with its message, the order in which faults are reported,
// and the speaker-count copies.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "Sonavex/diarization/offline/OfflineDiarizationError.h"
#include "Sonavex/diarization/offline/OfflineDiarizerConfig.h"
#include "Sonavex/diarization/refinement/VBxOutput.h"

using namespace sonavex;
using Kind = OfflineDiarizationError::Kind;

namespace {

// The error validate() throws for `config`, or nothing when it passes.
std::optional<OfflineDiarizationError> validationError(const OfflineDiarizerConfig& config) {
    try {
        config.validate();
    } catch (const OfflineDiarizationError& error) {
        return error;
    }
    return std::nullopt;
}

OfflineDiarizerConfig changed(const std::function<void(OfflineDiarizerConfig&)>& change) {
    OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    change(config);
    return config;
}

}  // namespace

TEST(OfflineDiarizerConfig, TheDefaultIsTheCommunityPresetAndPasses) {
    const OfflineDiarizerConfig config = OfflineDiarizerConfig::defaultConfig();
    EXPECT_FALSE(validationError(config));
    EXPECT_EQ(config.samplesPerWindow(), 160000);
    EXPECT_EQ(config.samplesPerStep(), 32000);
    EXPECT_EQ(config,
              OfflineDiarizerConfig(
                  OfflineDiarizerConfig::Segmentation::community(), OfflineDiarizerConfig::Embedding::community(),
                  OfflineDiarizerConfig::Clustering::community(), OfflineDiarizerConfig::VBx::community(),
                  OfflineDiarizerConfig::PostProcessing::community(), OfflineDiarizerConfig::Export::none()));
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 0.6);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFa, 0.07);
    EXPECT_DOUBLE_EQ(config.vbx.convergenceTolerance, 0.0001);
    EXPECT_FALSE(config.clustering.numSpeakers);
    EXPECT_FALSE(config.exportSettings.embeddingsPath);
}

TEST(OfflineDiarizerConfig, TheFlatFormReadsAndWritesTheNestedFields) {
    OfflineDiarizerConfig config(0.7, 0.1, 0.9, 8.0, 8000, 0.5, 16, false, 2.0, 0.3, false, 0.6f, 0.4f, 0.25, 0.125, 7,
                                 0.001, std::string("/tmp/export.json"));
    EXPECT_DOUBLE_EQ(config.clustering.threshold, 0.7);
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFb, 0.9);
    EXPECT_DOUBLE_EQ(config.segmentation.windowDurationSeconds, 8.0);
    EXPECT_EQ(config.segmentation.sampleRate, 8000);
    EXPECT_DOUBLE_EQ(config.segmentation.stepRatio, 0.5);
    EXPECT_EQ(config.embedding.batchSize, 16);
    EXPECT_FALSE(config.embedding.excludeOverlap);
    EXPECT_DOUBLE_EQ(config.embedding.minSegmentDurationSeconds, 2.0);
    EXPECT_DOUBLE_EQ(config.postProcessing.minGapDurationSeconds, 0.3);
    EXPECT_FALSE(config.postProcessing.exclusiveSegments);
    EXPECT_FLOAT_EQ(config.segmentation.speechOnsetThreshold, 0.6f);
    EXPECT_FLOAT_EQ(config.segmentation.speechOffsetThreshold, 0.4f);
    EXPECT_DOUBLE_EQ(config.segmentation.minDurationOn, 0.25);
    EXPECT_DOUBLE_EQ(config.segmentation.minDurationOff, 0.125);
    EXPECT_EQ(config.vbx.maxIterations, 7);
    EXPECT_DOUBLE_EQ(config.vbx.convergenceTolerance, 0.001);
    EXPECT_EQ(config.exportSettings.embeddingsPath, "/tmp/export.json");
    EXPECT_FALSE(config.clustering.minSpeakers || config.clustering.maxSpeakers || config.clustering.numSpeakers);
    EXPECT_EQ(config.samplesPerWindow(), 64000);
    EXPECT_EQ(config.samplesPerStep(), 32000);

    config.Fa() = 0.2;
    config.embeddingBatchSize() = 4;
    config.embeddingExportPath().reset();
    EXPECT_DOUBLE_EQ(config.clustering.warmStartFa, 0.2);
    EXPECT_EQ(config.embedding.batchSize, 4);
    EXPECT_FALSE(config.exportSettings.embeddingsPath);
}

TEST(OfflineDiarizerConfig, EachRuleRefusesWithItsMessage) {
    struct Case {
        const char* name;
        std::function<void(OfflineDiarizerConfig&)> change;
        std::optional<Kind> kind;  // nothing: passes
        std::string description;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"threshold 1", [](auto& c) { c.clustering.threshold = 1.0; }, {}, ""},
        {"threshold just above 1", [](auto& c) { c.clustering.threshold = std::nextafter(1.0, 2.0); },
         Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 1], got 1.0000000000000002"},
        {"threshold sqrt 2", [](auto& c) { c.clustering.threshold = 1.4142135623730951; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 1], got 1.4142135623730951"},
        {"threshold 0", [](auto& c) { c.clustering.threshold = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 1], got 0.0"},
        {"threshold 1.5", [](auto& c) { c.clustering.threshold = 1.5; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 1], got 1.5"},
        {"threshold nan", [=](auto& c) { c.clustering.threshold = nan; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering.threshold must be within (0, 1], got nan"},
        {"Fa 0", [](auto& c) { c.clustering.warmStartFa = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: clustering warm-start Fa/Fb must be positive (Fa=0.0, Fb=0.8)"},
        {"window 0", [](auto& c) { c.segmentation.windowDurationSeconds = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.windowDurationSeconds must be positive, got 0.0"},
        {"sample rate 0", [](auto& c) { c.segmentation.sampleRate = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: sampleRate must be positive"},
        {"step ratio 1", [](auto& c) { c.segmentation.stepRatio = 1; }, {}, ""},
        {"step ratio 0", [](auto& c) { c.segmentation.stepRatio = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.stepRatio must be within (0, 1], got 0.0"},
        {"batch 32", [](auto& c) { c.embedding.batchSize = 32; }, {}, ""},
        {"batch 33", [](auto& c) { c.embedding.batchSize = 33; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be <= 32 to fit PLDA batch limits"},
        {"batch 0", [](auto& c) { c.embedding.batchSize = 0; }, Kind::invalidBatchSize,
         "Invalid batch size: embeddingBatchSize must be > 0"},
        {"iterations 0", [](auto& c) { c.vbx.maxIterations = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: maxVBxIterations must be > 0, got 0"},
        {"tolerance 0", [](auto& c) { c.vbx.convergenceTolerance = 0; }, Kind::invalidConfiguration,
         "Invalid configuration: convergenceTolerance must be positive"},
        {"min segment", [](auto& c) { c.embedding.minSegmentDurationSeconds = -1; }, Kind::invalidConfiguration,
         "Invalid configuration: embedding.minSegmentDuration must be >= 0"},
        {"min gap", [](auto& c) { c.postProcessing.minGapDurationSeconds = -0.5; }, Kind::invalidConfiguration,
         "Invalid configuration: minGapDuration must be >= 0"},
        {"min on", [](auto& c) { c.segmentation.minDurationOn = -0.1; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOn must be >= 0"},
        {"min off", [](auto& c) { c.segmentation.minDurationOff = -0.1; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation.minDurationOff must be >= 0"},
        {"onset 1", [](auto& c) { c.segmentation.speechOnsetThreshold = 1.0f; }, {}, ""},
        {"onset 1.5", [](auto& c) { c.segmentation.speechOnsetThreshold = 1.5f; }, Kind::invalidConfiguration,
         "Invalid configuration: speechOnsetThreshold must be within [0, 1], got 1.5"},
        {"offset equals onset", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.5f; }, {}, ""},
        {"offset 0.55", [](auto& c) { c.segmentation.speechOffsetThreshold = 0.55f; }, Kind::invalidConfiguration,
         "Invalid configuration: speechOffsetThreshold must be within [0, speechOnsetThreshold], got 0.55"},
        {"infinite window", [=](auto& c) { c.segmentation.windowDurationSeconds = inf; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation window length in samples must fit a 64-bit integer, got inf"},
        {"huge window", [](auto& c) { c.segmentation.windowDurationSeconds = 1e300; }, Kind::invalidConfiguration,
         "Invalid configuration: segmentation window length in samples must fit a 64-bit integer, got 1.6e+304"},
        {"window just in range", [](auto& c) { c.segmentation.windowDurationSeconds = 5e14; }, {}, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const OfflineDiarizerConfig config = changed(testCase.change);
        const std::optional<OfflineDiarizationError> error = validationError(config);
        if (!testCase.kind) {
            EXPECT_FALSE(error) << error->what();
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_EQ(error->kind(), *testCase.kind);
        EXPECT_EQ(std::string(error->what()), testCase.description);
    }
}

TEST(OfflineDiarizerConfig, SeveralFaultsReportTheFirstRule) {
    const OfflineDiarizerConfig config = changed([](auto& c) {
        c.embedding.batchSize = 0;
        c.clustering.threshold = 0;
        c.segmentation.speechOffsetThreshold = 2.0f;
    });
    const auto error = validationError(config);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), Kind::invalidConfiguration);
    EXPECT_EQ(error->detail(), "clustering.threshold must be within (0, 1], got 0.0");
}

TEST(OfflineDiarizerConfig, SampleCountsStayInRange) {
    EXPECT_EQ(changed([](auto& c) { c.segmentation.stepRatio = 1e-9; }).samplesPerStep(), 1);
    const OfflineDiarizerConfig infinite =
        changed([](auto& c) { c.segmentation.windowDurationSeconds = std::numeric_limits<double>::infinity(); });
    EXPECT_EQ(infinite.samplesPerWindow(), std::numeric_limits<std::int64_t>::max());
    EXPECT_GE(infinite.samplesPerStep(), 1);
    EXPECT_EQ(changed([](auto& c) { c.segmentation.windowDurationSeconds = std::nan(""); }).samplesPerWindow(), 0);
}

TEST(OfflineDiarizerConfig, SpeakerCountCopiesReplaceOnlyTheBounds) {
    const OfflineDiarizerConfig bounded = OfflineDiarizerConfig::defaultConfig().withSpeakers(3).withSpeakers(5, 2);
    EXPECT_EQ(bounded.clustering.minSpeakers, 5);
    EXPECT_EQ(bounded.clustering.maxSpeakers, 2);
    EXPECT_FALSE(bounded.clustering.numSpeakers);
    EXPECT_FALSE(validationError(bounded));

    const OfflineDiarizerConfig exact = bounded.withSpeakers(3);
    EXPECT_EQ(exact.clustering.numSpeakers, 3);
    EXPECT_FALSE(exact.clustering.minSpeakers);
    EXPECT_FALSE(exact.clustering.maxSpeakers);
    OfflineDiarizerConfig withoutBounds = exact;
    withoutBounds.clustering.numSpeakers.reset();
    EXPECT_EQ(withoutBounds, OfflineDiarizerConfig::defaultConfig());
}

TEST(OfflineDiarizationError, DescriptionsCarryTheirPrefixes) {
    EXPECT_STREQ(OfflineDiarizationError::noSpeechDetected().what(), "No speech detected in audio");
    EXPECT_STREQ(OfflineDiarizationError::exportFailed("").what(), "Failed to export data: ");
    EXPECT_STREQ(OfflineDiarizationError::modelNotLoaded("FBank").what(), "Model not loaded: FBank");
    EXPECT_STREQ(OfflineDiarizationError::processingFailed("x").what(), "Processing failed: x");
}

TEST(VBxOutput, ANewOutputIsNotAdjusted) {
    const VBxOutput output{{{1.0}}, {1.0}, {{0}}, {}, 1, {0.5}};
    EXPECT_FALSE(output.wasAdjusted);
    EXPECT_FALSE(output.originalClusterCount);
}
