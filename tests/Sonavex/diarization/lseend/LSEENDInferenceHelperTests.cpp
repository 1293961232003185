// The LS-EEND engine on the scripted step models: loading, single steps on
// the six state tensors, and whole recordings.
#include <gtest/gtest.h>

#include "Sonavex/diarization/lseend/LSEENDError.h"
#include "Sonavex/diarization/lseend/LSEENDInferenceHelper.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingSession.h"
#include "Sonavex/shared/ANEMemoryUtils.h"
#include "tests/Sonavex/diarization/lseend/LSEENDEngineSupport.h"
#include "tests/Sonavex/shared/LogCapture.h"
#include "tests/Sonavex/shared/hub/HubTestSupport.h"

using namespace sonavex;
namespace fs = std::filesystem;

namespace {

class LSEENDInferenceHelperTest : public testing::Test {
public:
    hubtest::ScratchFolder scratch;
    hubtest::ScopedEnvironment caches{"XDG_CACHE_HOME", (scratch.path() / "caches").string()};

    static std::shared_ptr<LSEENDInferenceHelper> engine(const std::string& set = "ls-eend") {
        return LSEENDInferenceHelper::load(lseendtest::fixtureDescriptor(set), platform::MLComputeUnits::cpuOnly);
    }
};

// A feature frame whose centre (spliced frame 7 of 15, 23 bands) holds `centre` in every band.
std::vector<float> frameWithCentre(float centre) {
    std::vector<float> frame(345, 0.0f);
    std::fill(frame.begin() + 7 * 23, frame.begin() + 8 * 23, centre);
    return frame;
}

std::vector<float> valuesOf(const platform::MLMultiArray& array) {
    std::vector<float> values;
    for (std::int64_t i = 0; i < array.count(); ++i) values.push_back(static_cast<float>(array[i]));
    return values;
}

TEST_F(LSEENDInferenceHelperTest, LoadsACompiledModelInPlaceWithTheMetadataValues) {
    LogCapture log("LSEENDInference");
    const auto helper = engine();

    EXPECT_FALSE(fs::exists(scratch.path() / "caches" / "LS-EENDCompiledModels"));
    EXPECT_EQ(helper->targetSampleRate(), 8000);
    EXPECT_EQ(helper->modelFrameHz(), 10.0);
    EXPECT_EQ(helper->decodeMaxSpeakers(), 6);
    // (7 × 80 context + 256 / 2 + 2 × 10 × 80 look-ahead) / 8000.
    EXPECT_DOUBLE_EQ(helper->streamingLatencySeconds(), (560.0 + 128.0 + 1600.0) / 8000.0);
    EXPECT_EQ(helper->featureConfig().stableBlockSize(), 800);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, AppLogger::Level::info);
    EXPECT_EQ(lines[0].message, "Loaded LS-EEND variant AMI @ " + lseendtest::fixtureDescriptor().modelURL.string());
}

TEST_F(LSEENDInferenceHelperTest, InitialStateIsZerosOfTheMetadataShapes) {
    const auto helper = engine();
    const LSEENDModelState state = helper->initialState();
    const LSEENDStateShapes& shapes = helper->metadata().stateShapes();
    const std::vector<std::int64_t>* expected[] = {&shapes.encRetKv, &shapes.encRetScale, &shapes.encConvCache,
                                                   &shapes.decRetKv, &shapes.decRetScale, &shapes.topBuffer};
    const auto tensors = state.tensors();
    for (std::size_t i = 0; i < tensors.size(); ++i) {
        const platform::MLMultiArray& tensor = tensors[i];
        SCOPED_TRACE(LSEENDModelState::inputNames[i]);
        EXPECT_EQ(tensor.shape(), *expected[i]);
        EXPECT_EQ(tensor.dataType(), platform::MLMultiArrayDataType::float32);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(tensor.dataPointer()) % 64, 0u);
        for (const float value : valuesOf(tensor)) ASSERT_EQ(value, 0.0f);
    }
    EXPECT_EQ(shapes.topBuffer, (std::vector<std::int64_t>{1, 2, 6}));
}

// The fixture's top_buffer is a delay line returned with padded strides: the
// frame ingested by one step must come out two steps later, value for value,
// while every input state stays as it was.
TEST_F(LSEENDInferenceHelperTest, StepsCarryStridedStateOutputsIntoNewAlignedArrays) {
    const auto helper = engine();
    const LSEENDModelState initial = helper->initialState();
    const LSEENDStepOutput first = helper->predictStep(frameWithCentre(1.0f), initial, 1.0f, 0.0f);
    const LSEENDStepOutput second = helper->predictStep(frameWithCentre(-0.5f), first.state, 1.0f, 0.0f);
    const LSEENDStepOutput third = helper->predictStep(frameWithCentre(0.0f), second.state, 1.0f, 1.0f);
    const LSEENDStepOutput fourth = helper->predictStep(frameWithCentre(0.0f), third.state, 0.0f, 1.0f);

    EXPECT_EQ(first.fullLogits, std::vector<float>(6, 0.0f));
    EXPECT_EQ(third.fullLogits, (std::vector<float>{0, 3, 3, 3, 3, 1}));
    EXPECT_EQ(fourth.fullLogits, (std::vector<float>{1, -6, -6, -6, -6, 1}));
    const platform::MLMultiArray& buffer = first.state.topBuffer;
    EXPECT_EQ(buffer.strides(), ANEMemoryUtils::calculateOptimalStrides(buffer.shape()));
    EXPECT_EQ(valuesOf(buffer), (std::vector<float>{0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 1}));
    for (const auto& tensor : initial.tensors())
        for (const float value : valuesOf(tensor)) ASSERT_EQ(value, 0.0f);
    EXPECT_EQ(valuesOf(second.state.encRetScale)[0], 2.0f);
}

TEST_F(LSEENDInferenceHelperTest, StateCopiesAreIndependentAndEqual) {
    const auto helper = engine();
    const LSEENDStepOutput step = helper->predictStep(frameWithCentre(1.0f), helper->initialState(), 1.0f, 0.0f);
    const LSEENDModelState copy = step.state.copy();
    const auto original = step.state.tensors();
    const auto copied = copy.tensors();
    for (std::size_t i = 0; i < original.size(); ++i) {
        EXPECT_NE(original[i].get().dataPointer(), copied[i].get().dataPointer());
        EXPECT_EQ(valuesOf(copied[i]), valuesOf(original[i]));
    }
}

TEST_F(LSEENDInferenceHelperTest, StepOutputsThatCannotBeReadFail) {
    {
        const auto helper = engine("ls-eend-no-top-buffer");
        try {
            (void)helper->predictStep(frameWithCentre(0), helper->initialState(), 1.0f, 1.0f);
            FAIL() << "expected missingFeature";
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::missingFeature);
            EXPECT_STREQ(error.what(), "Missing CoreML feature: top_buffer_out");
        }
    }
    {
        const auto helper = engine("ls-eend-short-logits");
        try {
            (void)helper->predictStep(frameWithCentre(0), helper->initialState(), 1.0f, 1.0f);
            FAIL() << "expected modelPredictionFailed";
        } catch (const LSEENDError& error) {
            EXPECT_EQ(error.kind(), LSEENDError::Kind::modelPredictionFailed);
            EXPECT_STREQ(error.what(),
                         "LS-EEND CoreML prediction failed: \"full_logits\" holds 5 values, fewer than the 6 of "
                         "full_output_dim.");
        }
    }
}

TEST_F(LSEENDInferenceHelperTest, InferOfNothingAndOfAnInvalidRate) {
    const auto helper = engine();
    const LSEENDInferenceResult result = helper->infer(std::vector<float>{}, 8000);
    EXPECT_EQ(result.fullLogits.rows(), 0);
    EXPECT_EQ(result.fullLogits.columns(), 6);
    EXPECT_EQ(result.probabilities.rows(), 0);
    EXPECT_EQ(result.durationSeconds, 0.0);
    EXPECT_EQ(result.frameHz, 10.0);
    try {
        (void)helper->infer(std::vector<float>(100, 0.1f), 0);
        FAIL() << "expected unsupportedAudio";
    } catch (const LSEENDError& error) {
        EXPECT_EQ(error.kind(), LSEENDError::Kind::unsupportedAudio);
        EXPECT_STREQ(error.what(), "Unsupported LS-EEND audio input: Invalid sample rate 0.");
    }
}

// A tone in one band group after a second of near silence lifts the track of
// that group above the others; audio at another rate is resampled first.
TEST_F(LSEENDInferenceHelperTest, TonesDriveTheirTracks) {
    const auto helper = engine();
    const LSEENDInferenceResult low = helper->infer(lseendtest::toneAudio(150, 16000, 1.0), 8000);
    const LSEENDInferenceResult high = helper->infer(lseendtest::toneAudio(3000, 32000, 1.0, 16000), 16000);
    for (const auto* result : {&low, &high}) {
        ASSERT_EQ(result->logits.rows(), 20);
        EXPECT_EQ(result->logits.columns(), 4);
        EXPECT_DOUBLE_EQ(result->durationSeconds, 2.0);
    }
    // Frame 12 lies in the tone, with every frame it is spliced from.
    EXPECT_GT(low.probabilities(12, 0), 0.9f);
    EXPECT_LT(low.probabilities(12, 3), low.probabilities(12, 0));
    EXPECT_GT(high.probabilities(12, 3), 0.9f);
    EXPECT_LT(high.probabilities(12, 0), high.probabilities(12, 3));
}

TEST_F(LSEENDInferenceHelperTest, SimulatedStreamingReportsEveryChunkAndTheFlush) {
    const auto helper = engine();
    const fs::path file = scratch.path() / "tone.wav";
    lseendtest::writeWav(file, lseendtest::toneAudio(440, 4000, 0.1), 8000);
    const LSEENDInferenceResult whole = helper->infer(file);

    const LSEENDStreamingSimulationResult single = helper->simulateStreaming(file, 0.0);
    ASSERT_EQ(single.updates.size(), 4001u);
    EXPECT_EQ(single.updates[0], (LSEENDStreamingProgress{1, 0.0, 0, 0, false}));
    EXPECT_EQ(single.updates[3999].chunkIndex, 4000);
    EXPECT_EQ(single.updates[3999].bufferSeconds, 0.5);
    std::int64_t emitted = 0;
    for (const auto& update : single.updates) emitted += update.numFramesEmitted;
    EXPECT_EQ(emitted, 5);
    EXPECT_EQ(single.updates.back(), (LSEENDStreamingProgress{4001, 0.5, 2, 5, true}));
    EXPECT_EQ(single.result, whole);

    const LSEENDStreamingSimulationResult longChunk = helper->simulateStreaming(file, 10.0);
    ASSERT_EQ(longChunk.updates.size(), 2u);
    EXPECT_EQ(longChunk.updates[0], (LSEENDStreamingProgress{1, 0.5, 3, 3, false}));
    EXPECT_EQ(longChunk.updates[1], (LSEENDStreamingProgress{2, 0.5, 2, 5, true}));
    EXPECT_EQ(longChunk.result, whole);
}

}  // namespace
