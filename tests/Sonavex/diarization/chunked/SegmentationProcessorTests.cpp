// Powerset segmentation of one chunk on the scripted segmentation model: what
// the model is given, which speakers each winning class marks, and the
// outputs it cannot use.
#include <gtest/gtest.h>

#include "Sonavex/diarization/chunked/SegmentationProcessor.h"
#include "Sonavex/shared/DiarizerError.h"
#include "platform/ml/MLModel.h"
#include "tests/Sonavex/diarization/chunked/DiarizerTestSupport.h"

using namespace sonavex;
using namespace diarizertest;

namespace {

platform::MLModel segmentationModel(const std::string& variant = "diarizer") {
    return platform::MLModel::load(fixtureFolder(variant) / segmentationFile);
}

std::vector<float> activities(float s0, float s1, float s2) {
    return {s0, s1, s2};
}

}  // namespace

TEST(SegmentationProcessor, EachWinningClassMarksItsSpeakersWithTiesToTheLowerClass) {
    struct Case {
        std::array<float, 7> scores;
        std::vector<float> expected;
    };
    const std::vector<Case> cases = {
        {{0.1f, 0.5f, 0.5f, 0, 0, 0, 0}, activities(1, 0, 0)}, {{0, 0, 0, 0, 0, 0.9f, 0}, activities(1, 0, 1)},
        {{0.9f, 0.2f, 0, 0, 0, 0, 0}, activities(0, 0, 0)},    {{0, 0, 0.3f, 0, 0, 0, 0}, activities(0, 1, 0)},
        {{0, 0, 0, 0.3f, 0, 0, 0}, activities(0, 0, 1)},       {{0, 0, 0, 0, 0.3f, 0, 0}, activities(1, 1, 0)},
        {{0, 0, 0, 0, 0, 0, 0.3f}, activities(0, 1, 1)},       {{0, 0, 0, 0, 0, 0, 0}, activities(0, 0, 0)},
    };
    std::vector<float> audio(chunkSamples, 0.0f);
    const Script script{audio};
    for (std::size_t i = 0; i < cases.size(); ++i) script.setFrame(static_cast<std::int64_t>(i), cases[i].scores);

    const SegmentationProcessor processor;
    const auto result = processor.getSegments(audio, segmentationModel());
    ASSERT_EQ(result.segments.size(), 1u);
    ASSERT_EQ(result.segments[0].size(), static_cast<std::size_t>(frameCount));
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(result.segments[0][i], cases[i].expected) << "frame " << i;
    EXPECT_NE(result.featureProvider.multiArrayValue("segments"), nullptr);
}

TEST(SegmentationProcessor, AShortChunkIsPaddedWithZerosAndALongOneCut) {
    const SegmentationProcessor processor;
    const platform::MLModel model = segmentationModel();
    std::vector<float> full(chunkSamples + 5000, 0.0f);
    Script{full}.speak(0, frameCount, speaker1, 0);
    // Past the model's input: must not reach it.
    Script{full}.set(chunkSamples + 1, 1.0f);
    const auto whole = processor.getSegments(full, model).segments[0];
    EXPECT_EQ(whole.back(), activities(0, 1, 0));

    // A shorter chunk after a full one: the frames past its end are silence.
    const std::span<const float> shortChunk = std::span<const float>(full).first(100000);
    const auto padded = processor.getSegments(shortChunk, model).segments[0];
    const std::size_t lastCovered = (100000 - 1) / frameSamples;  // its script lies inside the chunk
    EXPECT_EQ(padded[lastCovered], activities(0, 1, 0));
    for (std::size_t frame = lastCovered + 1; frame < padded.size(); ++frame)
        ASSERT_EQ(padded[frame], activities(0, 0, 0)) << "frame " << frame;

    const auto empty = processor.getSegments({}, model).segments[0];
    for (const auto& frame : empty) ASSERT_EQ(frame, activities(0, 0, 0));
}

TEST(SegmentationProcessor, BothConversionPathsGiveOneResult) {
    const SegmentationProcessor::FrameValues scores = {
        {{0.1f, 0.5f, 0.5f, 0, 0, 0, 0},
         {0, 0, 0, 0, 0, 0.9f, 0},
         {},
         {0, 0, 0, 0, 0, 0, 0, 2.0f},
         {0, 0, 0, 0, 0, 0, 1}},
        {{0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}, {0, 0, 1}, {0, 1}}};
    const SegmentationProcessor processor;
    const auto scratch = processor.powersetConversion(scores);
    EXPECT_EQ(scratch, SegmentationProcessor::plainPowersetConversion(scores));
    // No scores, or a winner past the seventh class, marks nobody.
    EXPECT_EQ(scratch[0][2], activities(0, 0, 0));
    EXPECT_EQ(scratch[0][3], activities(0, 0, 0));
    EXPECT_EQ(scratch[1][0], activities(1, 1, 0));
}

TEST(SegmentationProcessor, AWinnerPastTheSeventhClassMarksNobody) {
    std::vector<float> audio(chunkSamples, 0.0f);
    const Script script{audio};
    script.setFrame(0, {0, 0.2f, 0, 0, 0, 0, 0});
    script.set(7, 0.9f);  // the eighth score of frame 0
    script.setFrame(1, {0, 0.2f, 0, 0, 0, 0, 0});
    const auto segments =
        SegmentationProcessor().getSegments(audio, segmentationModel("diarizer-eight-classes")).segments;
    EXPECT_EQ(segments[0][0], activities(0, 0, 0));
    EXPECT_EQ(segments[0][1], activities(1, 0, 0));
}

TEST(SegmentationProcessor, AMissingSegmentsOutputFailsWithItsText) {
    try {
        (void)SegmentationProcessor().getSegments(std::vector<float>(1000, 0.0f),
                                                  segmentationModel("diarizer-missing-outputs"));
        FAIL() << "expected a failure";
    } catch (const DiarizerError& error) {
        EXPECT_EQ(error.kind(), DiarizerError::Kind::processingFailed);
        EXPECT_STREQ(error.what(), "Processing failed: Missing segments output from segmentation model");
    }
}
