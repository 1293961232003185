// What a model call costs beyond the model itself: the decoders call the tiny
// joint and decoder networks thousands of times per second of audio. Also what
// handing a 1024 x 188 encoder output across costs when it is wrapped in place
// rather than copied, and one frame copy out of it.
#include <benchmark/benchmark.h>

#include <vector>

#include "Sonavex/asr/EncoderFrameView.h"
#include "Sonavex/shared/ANEMemoryUtils.h"
#include "platform/ml/MLModel.h"
#include "tests/fixtures/models/FixtureModels.h"

using namespace platform;

namespace {

const std::filesystem::path kSet = wrenly_test::fixtureModelFolder("parakeet-tdt-0.6b-v3");

void BM_JointDecisionPrediction(benchmark::State& state) {
    const MLModel joint = MLModel::load(kSet / "JointDecision.mlmodelc");
    const MLMultiArray encoderStep =
        sonavex::ANEMemoryUtils::createAlignedArray({1, 1024, 1}, MLMultiArrayDataType::float32, true);
    const MLMultiArray decoderStep =
        sonavex::ANEMemoryUtils::createAlignedArray({1, 640, 1}, MLMultiArrayDataType::float32, true);
    encoderStep.setValue(0, 43.0);
    const MLDictionaryFeatureProvider input{{"encoder_step", encoderStep}, {"decoder_step", decoderStep}};
    MLPredictionOptions options;
    options.outputBackings = {{"token_id", MLMultiArray({1, 1, 1}, MLMultiArrayDataType::int32)},
                              {"token_prob", MLMultiArray({1, 1, 1}, MLMultiArrayDataType::float32)},
                              {"duration", MLMultiArray({1, 1, 1}, MLMultiArrayDataType::int32)}};
    for (auto _ : state) benchmark::DoNotOptimize(joint.prediction(input, options));
}
BENCHMARK(BM_JointDecisionPrediction)->Unit(benchmark::kMicrosecond);

void BM_DecoderPredictionInPlaceState(benchmark::State& state) {
    const MLModel decoder = MLModel::load(kSet / "Decoder.mlmodelc");
    const MLMultiArray targets({1, 1}, MLMultiArrayDataType::int32);
    const MLMultiArray targetLength({1}, MLMultiArrayDataType::int32);
    targetLength.setValue(0, 1);
    const MLMultiArray hidden =
        sonavex::ANEMemoryUtils::createAlignedArray({2, 1, 640}, MLMultiArrayDataType::float32, true);
    const MLMultiArray cell =
        sonavex::ANEMemoryUtils::createAlignedArray({2, 1, 640}, MLMultiArrayDataType::float32, true);
    const MLDictionaryFeatureProvider input{
        {"targets", targets}, {"target_length", targetLength}, {"h_in", hidden}, {"c_in", cell}};
    MLPredictionOptions options;
    options.outputBackings = {{"h_out", hidden}, {"c_out", cell}};
    for (auto _ : state) benchmark::DoNotOptimize(decoder.prediction(input, options));
}
BENCHMARK(BM_DecoderPredictionInPlaceState)->Unit(benchmark::kMicrosecond);

// The runtime's own share: validating the inputs and wrapping the outputs
// around a program that does almost nothing.
void BM_ScaleModelPrediction(benchmark::State& state) {
    const MLModel scale = MLModel::load(wrenly_test::fixtureModelFolder("runtime") / "Scale.mlmodelc");
    const MLDictionaryFeatureProvider input{{"x", MLMultiArray({1, 4}, MLMultiArrayDataType::float32)}};
    for (auto _ : state) benchmark::DoNotOptimize(scale.prediction(input));
}
BENCHMARK(BM_ScaleModelPrediction)->Unit(benchmark::kMicrosecond);

constexpr std::int64_t kHidden = 1024;
constexpr std::int64_t kFrames = 188;

void BM_WrapEncoderOutput(benchmark::State& state) {
    std::vector<float> output(kHidden * kFrames, 1.0f);
    for (auto _ : state) {
        MLMultiArray wrapped(output.data(), {1, kHidden, kFrames}, MLMultiArrayDataType::float32,
                             {kHidden * kFrames, kFrames, 1});
        benchmark::DoNotOptimize(wrapped.dataPointer());
    }
}
BENCHMARK(BM_WrapEncoderOutput);

void BM_CopyEncoderOutput(benchmark::State& state) {
    std::vector<float> output(kHidden * kFrames, 1.0f);
    const MLMultiArray source(output.data(), {1, kHidden, kFrames}, MLMultiArrayDataType::float32,
                              {kHidden * kFrames, kFrames, 1});
    for (auto _ : state) {
        MLMultiArray copy({1, kHidden, kFrames}, MLMultiArrayDataType::float32);
        copy.copyFrom(source);
        benchmark::DoNotOptimize(copy.dataPointer());
    }
}
BENCHMARK(BM_CopyEncoderOutput)->Unit(benchmark::kMicrosecond);

void BM_EncoderFrameCopyIntoAlignedStep(benchmark::State& state) {
    const MLMultiArray output({1, kHidden, kFrames}, MLMultiArrayDataType::float32);
    const sonavex::EncoderFrameView view(output, kFrames, kHidden);
    const MLMultiArray step =
        sonavex::ANEMemoryUtils::createAlignedArray({1, kHidden, 1}, MLMultiArrayDataType::float32, true);
    std::int64_t frame = 0;
    for (auto _ : state) {
        view.copyFrame(frame, step.data<float>(), step.strides()[1]);
        frame = (frame + 1) % kFrames;
    }
}
BENCHMARK(BM_EncoderFrameCopyIntoAlignedStep);

}  // namespace

BENCHMARK_MAIN();
