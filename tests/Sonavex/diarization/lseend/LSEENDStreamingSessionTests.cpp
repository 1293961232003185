// LS-EEND streaming sessions on the scripted step models, whose first
// full-logit column numbers the frame a row stands for and whose last column
// says whether that frame was real (1) or a silent flush frame (0).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDInferenceHelper.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingSession.h"
#include "platform/ml/MLError.h"
#include "tests/Sonavex/diarization/lseend/LSEENDEngineSupport.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"

using namespace sonavex;
namespace fs = std::filesystem;

namespace {

std::shared_ptr<LSEENDInferenceHelper> engine(const std::string& set = "ls-eend") {
    return LSEENDInferenceHelper::load(lseendtest::fixtureDescriptor(set), platform::MLComputeUnits::cpuOnly);
}

std::vector<float> column(const LSEENDMatrix& matrix, std::int64_t index) {
    std::vector<float> values;
    for (std::int64_t row = 0; row < matrix.rows(); ++row) values.push_back(matrix(row, index));
    return values;
}

void expectUnsupportedAudio(const std::function<void()>& operation, const std::string& detail) {
    try {
        operation();
        FAIL() << "expected unsupportedAudio: " << detail;
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::unsupportedAudio);
        EXPECT_EQ(std::string(error.what()), "Unsupported LS-EEND audio input: " + detail);
    }
}

TEST(LSEENDStreamingSession, RefusesAudioAtAnotherRate) {
    const auto helper = engine();
    expectUnsupportedAudio([&] { (void)helper->createSession(44100); },
                           "Stateful LS-EEND streaming expects 8000 Hz audio, received 44100 Hz.");
}

// 4100 samples give 5 feature frames: the first two fill the look-ahead, the
// next three commit frames 0 to 2, and frames 3 and 4 are previewed on a copy
// of the state. finalize() targets round(10 × 0.5125) = 5 frames, already
// covered, so it adds no padding and flushes the two pending frames.
TEST(LSEENDStreamingSession, CommitsPreviewsAndFinalizesTheWorkedExample) {
    const auto helper = engine();
    LSEENDStreamingSession session = helper->createSession(8000);
    const std::vector<float> audio = lseendtest::toneAudio(440, 4100, 0.1);

    const auto update = session.pushAudio(audio);
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->startFrame, 0);
    EXPECT_EQ(update->logits.rows(), 3);
    EXPECT_EQ(update->logits.columns(), 4);
    EXPECT_EQ(update->probabilities.rows(), 3);
    EXPECT_EQ(update->previewStartFrame, 3);
    EXPECT_EQ(update->previewLogits.rows(), 2);
    EXPECT_EQ(update->totalEmittedFrames, 3);
    EXPECT_EQ(update->frameHz, 10.0);
    EXPECT_DOUBLE_EQ(update->durationSeconds, 4100.0 / 8000.0);
    EXPECT_EQ(session.totalFeatureFrames(), 5);

    const auto final = session.finalize();
    ASSERT_TRUE(final.has_value());
    EXPECT_EQ(session.totalFeatureFrames(), 5) << "no padding frame may be ingested";
    EXPECT_EQ(final->startFrame, 3);
    EXPECT_EQ(final->logits.rows(), 2);
    EXPECT_EQ(final->previewLogits.rows(), 0);
    EXPECT_EQ(final->previewStartFrame, 5);
    EXPECT_EQ(final->totalEmittedFrames, 5);
    // The preview flushed a copy of the same state the final flush used.
    EXPECT_EQ(final->logits, update->previewLogits);
    EXPECT_EQ(final->probabilities, update->previewProbabilities);

    const LSEENDInferenceResult result = session.snapshot();
    EXPECT_EQ(column(result.fullLogits, 0), (std::vector<float>{0, 1, 2, 3, 4}));
    EXPECT_EQ(column(result.fullLogits, 5), (std::vector<float>{1, 1, 1, 1, 1}));
    EXPECT_EQ(result.probabilities.rows(), 5);
    EXPECT_EQ(result.probabilities.columns(), 4);
    EXPECT_EQ(result.logits.slicingRows(0, 3), update->logits);
    EXPECT_EQ(result.logits(4, 2), result.fullLogits(4, 3));
    EXPECT_EQ(result.fullProbabilities, result.fullLogits.applyingSigmoid());
    EXPECT_DOUBLE_EQ(result.durationSeconds, 4100.0 / 8000.0);
}

TEST(LSEENDStreamingSession, EmptyAndFramelessPushesKeepThePreview) {
    const auto helper = engine();
    LSEENDStreamingSession session = helper->createSession(8000);
    const std::vector<float> audio = lseendtest::toneAudio(440, 4110, 0.1);

    // 800 samples give one feature frame: still filling the look-ahead, so
    // nothing is committed and the preview covers that frame.
    const auto early = session.pushAudio(std::span(audio).first(800));
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->logits.rows(), 0);
    EXPECT_EQ(early->previewStartFrame, 0);
    EXPECT_EQ(early->previewLogits.rows(), 1);

    const auto first = session.pushAudio(std::span(audio).subspan(800, 3300));
    EXPECT_FALSE(session.pushAudio({}).has_value());
    EXPECT_EQ(session.totalInputSamples(), 4100);
    EXPECT_EQ(session.totalFeatureFrames(), 5);
    EXPECT_EQ(session.emittedFrames(), 3);

    // Ten more samples complete no feature frame.
    const auto second = session.pushAudio(std::span(audio).subspan(4100));
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(second->logits.rows(), 0);
    EXPECT_EQ(second->startFrame, 3);
    EXPECT_EQ(second->previewStartFrame, first->previewStartFrame);
    EXPECT_EQ(second->previewLogits, first->previewLogits);
    EXPECT_EQ(session.snapshot().fullLogits.rows(), 3);
}

TEST(LSEENDStreamingSession, FinalizeClosesTheSession) {
    const auto helper = engine();
    LSEENDStreamingSession untouched = helper->createSession(8000);
    EXPECT_FALSE(untouched.finalize().has_value());
    EXPECT_EQ(untouched.snapshot().fullLogits.rows(), 0);
    EXPECT_EQ(untouched.snapshot().durationSeconds, 0.0);

    LSEENDStreamingSession session = helper->createSession(8000);
    (void)session.pushAudio(lseendtest::toneAudio(440, 2400));
    ASSERT_TRUE(session.finalize().has_value());
    const LSEENDInferenceResult closed = session.snapshot();
    EXPECT_EQ(closed.fullLogits.rows(), session.emittedFrames());
    expectUnsupportedAudio([&] { (void)session.pushAudio(std::vector<float>(80, 0.1f)); },
                           "Streaming session already finalized.");
    EXPECT_FALSE(session.finalize().has_value());
    EXPECT_EQ(session.snapshot(), closed);
}

// A stream ends with round(10 × its seconds) frames: 2000 and 2080 samples
// are padded to 2400, whose last feature frame the stream itself lacked;
// 2700 samples need no padding; 760 samples are padded to one whole frame.
TEST(LSEENDStreamingSession, FinalizePadsTheStreamToWholeFrames) {
    const auto helper = engine();
    for (const auto& [samples, frames] :
         std::vector<std::pair<std::size_t, std::int64_t>>{{2000, 3}, {2080, 3}, {2700, 3}, {2800, 4}, {760, 1}}) {
        SCOPED_TRACE(samples);
        LSEENDStreamingSession session = helper->createSession(8000);
        (void)session.pushAudio(std::vector<float>(samples, 0.01f));
        (void)session.finalize();
        EXPECT_EQ(session.emittedFrames(), frames);
        EXPECT_EQ(session.snapshot().fullLogits.rows(), frames);
        EXPECT_EQ(column(session.snapshot().fullLogits, 0), [&] {
            std::vector<float> indexes;
            for (std::int64_t k = 0; k < frames; ++k) indexes.push_back(static_cast<float>(k));
            return indexes;
        }());
    }
}

TEST(LSEENDStreamingSession, WithoutLookAheadNothingIsPreviewed) {
    const auto helper = engine("ls-eend-no-delay");
    LSEENDStreamingSession session = helper->createSession(8000);
    const auto update = session.pushAudio(lseendtest::toneAudio(440, 4100, 0.1));
    ASSERT_TRUE(update.has_value());
    EXPECT_EQ(update->logits.rows(), 5);
    EXPECT_EQ(update->previewLogits.rows(), 0);
    EXPECT_EQ(update->previewStartFrame, update->totalEmittedFrames);
    EXPECT_FALSE(session.finalize().has_value());
    EXPECT_EQ(session.emittedFrames(), 5);
}

TEST(LSEENDStreamingSession, ModelWithoutRealTracksReportsNoUpdates) {
    const auto helper = engine("ls-eend-two-columns");
    LSEENDStreamingSession session = helper->createSession(8000);
    EXPECT_FALSE(session.pushAudio(lseendtest::toneAudio(440, 4100)).has_value());
    EXPECT_FALSE(session.finalize().has_value());
    const LSEENDInferenceResult result = session.snapshot();
    EXPECT_EQ(result.fullLogits.rows(), 5);
    EXPECT_EQ(result.fullLogits.columns(), 2);
    EXPECT_EQ(result.logits.rows(), 0);
    EXPECT_EQ(result.logits.columns(), 0);
    EXPECT_TRUE(result.probabilities.values().empty());
}

// The fixture fails on its fifth step: two frames are committed by then, and
// they must be in the snapshot as they are in the counters.
TEST(LSEENDStreamingSession, FailingStepKeepsTheFramesCommittedBeforeIt) {
    const auto helper = engine("ls-eend-fails");
    LSEENDStreamingSession session = helper->createSession(8000);
    EXPECT_THROW((void)session.pushAudio(lseendtest::toneAudio(440, 4100)), platform::MLError);
    EXPECT_EQ(session.totalFeatureFrames(), 4);
    EXPECT_EQ(session.emittedFrames(), 2);
    EXPECT_EQ(column(session.snapshot().fullLogits, 0), (std::vector<float>{0, 1}));

    EXPECT_THROW((void)session.finalize(), platform::MLError);
    EXPECT_FALSE(session.isFinalized());
    EXPECT_EQ(session.snapshot().fullLogits.rows(), session.emittedFrames());
}

TEST(LSEENDStreamingSession, MetadataTheEngineCannotServeIsRefusedAtLoad) {
    hubtest::ScratchFolder scratch;
    const LSEENDModelDescriptor fixture = lseendtest::fixtureDescriptor();
    nlohmann::json document;
    std::ifstream(fixture.metadataURL) >> document;
    const std::vector<std::pair<nlohmann::json, std::string>> cases = {
        {{{"max_nspks", 0}, {"full_output_dim", 0}}, "\"max_nspks\" must be at least 1, is 0."},
        {{{"full_output_dim", 5}}, "\"full_output_dim\" 5 differs from \"max_nspks\" 6."},
        {{{"state_shapes", {{"dec_ret_kv", {1, -1, 2}}}}},
         "\"state_shapes\" gives \"dec_ret_kv\" the negative dimension -1."},
        {{{"state_shapes", {{"top_buffer", {1, 8192, 8193}}}}},
         "\"state_shapes\" gives \"top_buffer\" more than 67108864 elements."},
        {{{"subsampling", 16}}, "the subsampling 16 exceeds 2 × context + 1 = 15."},
    };
    for (const auto& [overrides, detail] : cases) {
        SCOPED_TRACE(detail);
        nlohmann::json bad = document;
        bad.merge_patch(overrides);
        LSEENDModelDescriptor descriptor = fixture;
        descriptor.metadataURL = scratch.path() / "metadata.json";
        std::ofstream(descriptor.metadataURL) << bad.dump();
        try {
            (void)LSEENDInferenceHelper::load(descriptor, platform::MLComputeUnits::cpuOnly);
            FAIL() << "expected invalidMetadata";
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::invalidMetadata);
            EXPECT_EQ(std::string(error.what()), "Invalid LS-EEND metadata: " + detail);
        }
    }
}

}  // namespace
