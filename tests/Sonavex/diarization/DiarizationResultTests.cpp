// The diarizers' result types: audio and embedding checks, the timing views
// and the timing JSON.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "Sonavex/diarization/DiarizationResult.h"
#include "Sonavex/diarization/chunked/AudioValidation.h"
#include "platform/foundation/BoundedJson.h"

using namespace sonavex;

namespace {
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();
}  // namespace

TEST(AudioValidation, ReportsEachFailedCheckInOrder) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        float durationSeconds;
        std::vector<std::string> issues;
    };
    std::vector<float> silentSecond(16000, 0.0f);
    std::vector<float> nanSecond(16000, 0.5f);
    nanSecond[7] = notANumber;
    const std::vector<Case> cases = {
        {"empty", {}, 0.0f, {"Audio too short (minimum 1 second)", "No audio data", "Audio too quiet or silent"}},
        {"one sample short", std::vector<float>(15999, 0.5f), 0.9999375f, {"Audio too short (minimum 1 second)"}},
        {"one second", std::vector<float>(16000, 0.5f), 1.0f, {}},
        {"silent second", silentSecond, 1.0f, {"Audio too quiet or silent"}},
        {"NaN is not quiet", nanSecond, 1.0f, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AudioValidationResult result = AudioValidation::validateAudio(c.samples);
        EXPECT_EQ(result.issues, c.issues);
        EXPECT_FLOAT_EQ(result.durationSeconds, c.durationSeconds);
        EXPECT_EQ(result.isValid, c.issues.empty());
    }
}

TEST(AudioValidation, AcceptsEmbeddingsAboveTheNormFloorWithFiniteValues) {
    const std::vector<std::pair<std::vector<float>, bool>> cases = {
        {{}, false},          {{0.0f, 0.0f, 0.0f}, false}, {{0.2f}, true}, {{0.05f}, false}, {{0.1f}, false},
        {{5.0f, inf}, false}, {{5.0f, notANumber}, false},
    };
    for (const auto& [values, valid] : cases) {
        EXPECT_EQ(AudioValidation::validateEmbedding(values), valid) << ::testing::PrintToString(values);
    }
}

TEST(PipelineTimings, ComputesTotalsPercentagesAndTheEarliestSlowestStage) {
    const PipelineTimings zeros(0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(zeros.stagePercentages().empty());
    EXPECT_EQ(zeros.bottleneckStage(), "Model Compilation");

    const PipelineTimings tied(1, 0.5, 3, 3, 2, 0.5);
    EXPECT_DOUBLE_EQ(tied.totalInferenceSeconds, 8);
    EXPECT_DOUBLE_EQ(tied.totalProcessingSeconds, 10);
    EXPECT_EQ(tied.bottleneckStage(), "Segmentation");
    const auto percentages = tied.stagePercentages();
    ASSERT_EQ(percentages.size(), 6u);
    EXPECT_DOUBLE_EQ(percentages.at("Segmentation"), 30);
    EXPECT_DOUBLE_EQ(percentages.at("Post Processing"), 5);
    EXPECT_DOUBLE_EQ(percentages.at("Model Compilation"), 10);

    PipelineTimings negative(0, 0, 0, 0, 0, 0);
    negative.totalProcessingSeconds = -1;
    EXPECT_TRUE(negative.stagePercentages().empty());
}

TEST(PipelineTimings, JsonWritesEightKeysInOrderAndReadsTotalsAsStored) {
    const PipelineTimings timings(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(timings.toJson().dump(),
              R"({"modelCompilationSeconds":1.0,"audioLoadingSeconds":2.0,"segmentationSeconds":3.0,)"
              R"("embeddingExtractionSeconds":4.0,"speakerClusteringSeconds":5.0,"postProcessingSeconds":6.0,)"
              R"("totalInferenceSeconds":12.0,"totalProcessingSeconds":21.0})");
    EXPECT_EQ(PipelineTimings::fromJson(platform::parseJson(timings.toJson().dump())), timings);

    const auto disagreeing = PipelineTimings::fromJson(platform::parseJson(
        R"({"modelCompilationSeconds":1,"audioLoadingSeconds":1,"segmentationSeconds":1,"embeddingExtractionSeconds":1,)"
        R"("speakerClusteringSeconds":1,"postProcessingSeconds":1,"totalInferenceSeconds":99,)"
        R"("totalProcessingSeconds":7,"unknown":true})"));
    EXPECT_DOUBLE_EQ(disagreeing.totalInferenceSeconds, 99);
    EXPECT_DOUBLE_EQ(disagreeing.totalProcessingSeconds, 7);

    for (const char* broken : {
             R"({"modelCompilationSeconds":1,"audioLoadingSeconds":1,"segmentationSeconds":1,)"
             R"("embeddingExtractionSeconds":1,"speakerClusteringSeconds":1,"postProcessingSeconds":1,)"
             R"("totalProcessingSeconds":7})",
             R"({"modelCompilationSeconds":true,"audioLoadingSeconds":1,"segmentationSeconds":1,)"
             R"("embeddingExtractionSeconds":1,"speakerClusteringSeconds":1,"postProcessingSeconds":1,)"
             R"("totalInferenceSeconds":1,"totalProcessingSeconds":7})",
         }) {
        EXPECT_THROW((void)PipelineTimings::fromJson(platform::parseJson(broken)), nlohmann::json::exception) << broken;
    }
}

TEST(TimedSpeakerSegment, GetsAFreshIdAndAnUnclampedDuration) {
    const TimedSpeakerSegment a("1", {0.5f}, 2.0f, 1.5f, 0.9f);
    const TimedSpeakerSegment b("1", {0.5f}, 2.0f, 1.5f, 0.9f);
    EXPECT_NE(a.id, b.id);
    EXPECT_FLOAT_EQ(a.durationSeconds(), -0.5f);
}
