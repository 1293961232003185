// The LS-EEND engine on the fixture step model: model steps per second
// through predictStep beside a bare prediction of the same model with inputs
// built once (the difference is the engine's state copies into new aligned
// arrays and their allocations), and one streaming push of one frame with its
// preview (one state copy plus conv_delay silent flush steps) beside the
// committed step alone.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>

#include "Sonavex/diarization/lseend/LSEENDInferenceHelper.h"
#include "Sonavex/diarization/lseend/LSEENDStreamingSession.h"

using namespace sonavex;
namespace fs = std::filesystem;

namespace {

LSEENDModelDescriptor fixtureDescriptor() {
    const fs::path folder = fs::path(WRENLY_BINARY_DIR) / "fixtures" / "models" / "ls-eend" / "AMI";
    return {ModelNames::LSEEND::Variant::ami, folder / "ls_eend_ami_step.mlmodelc", folder / "ls_eend_ami_step.json"};
}

std::shared_ptr<LSEENDInferenceHelper> fixtureEngine() {
    static const auto engine = LSEENDInferenceHelper::load(fixtureDescriptor(), platform::MLComputeUnits::cpuOnly);
    return engine;
}

std::vector<float> sineFrame(std::size_t width) {
    std::vector<float> frame(width);
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<float>(i % 23) / 23.0f;
    return frame;
}

void BM_EngineStep(benchmark::State& state) {
    const auto engine = fixtureEngine();
    const std::vector<float> frame = sineFrame(static_cast<std::size_t>(engine->metadata().inputDim()));
    LSEENDModelState current = engine->initialState();
    for (auto _ : state) {
        LSEENDStepOutput step = engine->predictStep(frame, current, 1.0f, 1.0f);
        benchmark::DoNotOptimize(step.fullLogits.data());
        current = std::move(step.state);
    }
    state.counters["steps_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineStep);

// The same nine inputs every time, outputs left where the runtime put them.
void BM_BarePrediction(benchmark::State& state) {
    const auto engine = fixtureEngine();
    const LSEENDModelState initial = engine->initialState();
    platform::MLMultiArray frame({1, 1, engine->metadata().inputDim()}, platform::MLMultiArrayDataType::float32);
    const std::vector<float> values = sineFrame(static_cast<std::size_t>(frame.count()));
    std::copy(values.begin(), values.end(), frame.data<float>());
    platform::MLMultiArray one({1}, platform::MLMultiArrayDataType::float32);
    one.setValue(0, 1.0);
    platform::MLDictionaryFeatureProvider input;
    input.set("frame", frame);
    const auto tensors = initial.tensors();
    for (std::size_t i = 0; i < tensors.size(); ++i) input.set(LSEENDModelState::inputNames[i], tensors[i].get());
    input.set("ingest", one);
    input.set("decode", one);
    for (auto _ : state) {
        auto output = engine->model().prediction(input);
        benchmark::DoNotOptimize(output.multiArrayValue("full_logits"));
    }
    state.counters["steps_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BarePrediction);

// 800 samples, one feature frame per push once the stream runs: one committed
// step, one state copy and two flush steps for the preview.
void BM_PushWithPreview(benchmark::State& state) {
    const auto engine = fixtureEngine();
    std::vector<float> audio(800);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = static_cast<float>(0.3 * std::sin(0.2 * static_cast<double>(i)));
    auto session = std::make_unique<LSEENDStreamingSession>(engine->createSession(engine->targetSampleRate()));
    std::int64_t pushes = 0;
    for (auto _ : state) {
        // A fresh session now and then keeps the stream's buffers small.
        if (++pushes % 10000 == 0) {
            state.PauseTiming();
            session = std::make_unique<LSEENDStreamingSession>(engine->createSession(engine->targetSampleRate()));
            state.ResumeTiming();
        }
        auto update = session->pushAudio(audio);
        benchmark::DoNotOptimize(update);
    }
}
BENCHMARK(BM_PushWithPreview);

void BM_StateCopy(benchmark::State& state) {
    const auto engine = fixtureEngine();
    const LSEENDModelState initial = engine->initialState();
    for (auto _ : state) {
        LSEENDModelState copy = initial.copy();
        benchmark::DoNotOptimize(copy.topBuffer.dataPointer());
    }
}
BENCHMARK(BM_StateCopy);

}  // namespace

BENCHMARK_MAIN();
