// The audio filters and the model warm-up of the synthesisers. Post-processing
// runs over 60 s of 24 kHz audio (1.44 M samples) as the synthesisers call it
// (high-pass and de-essing shelf, then with smoothing too), in samples per
// second beside a bare copy of the same buffer, the floor of any one pass.
// Building the 15 s variant's warm-up inputs is dominated by its 3.24 M
// half-float noise values, timed beside the bare float-to-half conversion of
// as many values.
// Run on one core: taskset -c 0 build/bench/tts/bench_tts_models
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Sonavex/tts/AudioPostProcessor.h"
#include "Sonavex/tts/TtsModels.h"
#include "platform/dsp/HalfFloat.h"

namespace {

constexpr std::size_t sixtySeconds = 60 * 24000;
constexpr std::size_t fifteenSecondNoise = 360000 * 9;

const std::vector<float>& speech() {
    static const std::vector<float> samples = [] {
        std::vector<float> values(sixtySeconds);
        for (std::size_t i = 0; i < values.size(); ++i) {
            const float t = static_cast<float>(i) / 24000.0F;
            values[i] = 0.4F * std::sin(6.283185F * 180.0F * t) + 0.2F * std::sin(6.283185F * 6500.0F * t);
        }
        return values;
    }();
    return samples;
}

void BM_BareCopy60s(benchmark::State& state) {
    std::vector<float> buffer(sixtySeconds);
    for (auto _ : state) {
        std::copy(speech().begin(), speech().end(), buffer.begin());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sixtySeconds));
}
BENCHMARK(BM_BareCopy60s)->Unit(benchmark::kMillisecond);

void BM_PostProcessing60s(benchmark::State& state) {
    const bool smoothing = state.range(0) != 0;
    std::vector<float> buffer(sixtySeconds);
    for (auto _ : state) {
        std::copy(speech().begin(), speech().end(), buffer.begin());
        sonavex::AudioPostProcessor::applyTtsPostProcessing(buffer, 24000.0F, -3.0F, smoothing);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * sixtySeconds));
}
BENCHMARK(BM_PostProcessing60s)->ArgName("smoothing")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_FloatToHalf3240k(benchmark::State& state) {
    std::vector<float> values(fifteenSecondNoise, 0.25F);
    std::vector<platform::Float16Bits> halves(fifteenSecondNoise);
    for (auto _ : state) {
        platform::convertFloatToHalf(values.data(), halves.data(), values.size());
        benchmark::DoNotOptimize(halves.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fifteenSecondNoise));
}
BENCHMARK(BM_FloatToHalf3240k)->Unit(benchmark::kMillisecond);

void BM_WarmUpInputs15s(benchmark::State& state) {
    const auto description = platform::MLModelDescription::fromJsonText(R"({
        "inputs": [{"name": "input_ids", "dataType": "Int32", "shape": [1, 124]},
                   {"name": "attention_mask", "dataType": "Int32", "shape": [1, 124]},
                   {"name": "ref_s", "dataType": "Float32", "shape": [1, 256]},
                   {"name": "random_phases", "dataType": "Float32", "shape": [1, 9]},
                   {"name": "source_noise", "dataType": "Float16", "shape": [1, 360000, 9]}],
        "outputs": [{"name": "audio", "dataType": "Float32", "shape": [1, 360000]}]})",
                                                                        "benchmark");
    for (auto _ : state) {
        auto inputs = sonavex::TtsModels::warmUpInputs(description, sonavex::TtsModels::Variant::fifteenSecond);
        benchmark::DoNotOptimize(inputs);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * fifteenSecondNoise));
}
BENCHMARK(BM_WarmUpInputs15s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
