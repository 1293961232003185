// The decoder-language-model recogniser's front end and rotary tables.
// Counter "audio_s_per_s" is seconds of audio processed per second; the plain
// FFTW loop computes the same 400-point power spectra, mel product, logarithm
// and scaling, as a floor for what the direct transform costs. The rotary fill
// counts the heap allocations made inside its loop ("allocations_per_call").
#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <vector>

#include "Sonavex/streaming/EncoderMelSpectrogram.h"
#include "Sonavex/streaming/Qwen3RoPE.h"

namespace {

std::atomic<long> allocationCount{0};

}  // namespace

// Counting replacements, kept out of line so that the compiler does not pair
// an inlined malloc() with a free() and warn about a mismatch.
[[gnu::noinline]] void* operator new(std::size_t size) {
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    std::free(memory);
}
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

namespace {

constexpr double audioSeconds = 30.0;

std::vector<float> noisyTone(std::size_t count) {
    std::vector<float> samples(count);
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 16000.0;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 440 * t) +
                                        (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.1);
    }
    return samples;
}

void setAudioRate(benchmark::State& state) {
    state.counters["audio_s_per_s"] =
        benchmark::Counter(audioSeconds * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EncoderMel30s(benchmark::State& state) {
    const auto audio = noisyTone(static_cast<std::size_t>(16000 * audioSeconds));
    sonavex::EncoderMelSpectrogram mel;
    for (auto _ : state) {
        auto features = mel.compute(audio);
        benchmark::DoNotOptimize(features.data());
    }
    setAudioRate(state);
}
BENCHMARK(BM_EncoderMel30s)->Unit(benchmark::kMillisecond);

void BM_EncoderMelPlainFftwLoop30s(benchmark::State& state) {
    const auto audio = noisyTone(static_cast<std::size_t>(16000 * audioSeconds));
    const auto window = sonavex::EncoderMelSpectrogram::createPeriodicHannWindow(400);
    // Each band's non-zero weights only: the triangles are narrow.
    struct Band {
        int firstBin = 0;
        std::vector<float> weights;
    };
    std::vector<Band> bands;
    for (const auto& row : sonavex::EncoderMelSpectrogram::createMelFilterbank(400, 128, 16000, 0.0f, 8000.0f)) {
        const auto first = std::find_if(row.begin(), row.end(), [](float w) { return w != 0.0f; });
        const auto last = std::find_if(row.rbegin(), row.rend(), [](float w) { return w != 0.0f; }).base();
        bands.push_back(first < last ? Band{int(first - row.begin()), {first, last}} : Band{});
    }
    float* in = fftwf_alloc_real(400);
    fftwf_complex* out = fftwf_alloc_complex(201);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(400, in, out, FFTW_MEASURE);
    std::vector<float> power(201), energies(128);
    for (auto _ : state) {
        const std::size_t frames = audio.size() / 160;
        std::vector<std::vector<float>> features(128, std::vector<float>(frames));
        for (std::size_t b = 0; b < frames; ++b) {
            for (std::size_t n = 0; n < 400; ++n) {
                const std::size_t at = 160 * b + n;
                in[n] = at < audio.size() ? audio[at] * window[n] : 0.0f;
            }
            fftwf_execute(plan);
            for (int k = 0; k < 201; ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
            for (int m = 0; m < 128; ++m) {
                float energy = 0.0f;
                for (std::size_t i = 0; i < bands[m].weights.size(); ++i)
                    energy += bands[m].weights[i] * power[bands[m].firstBin + i];
                energies[m] = energy;
            }
            for (int m = 0; m < 128; ++m)
                features[m][b] = std::log10(std::clamp(energies[m], 1e-10f, std::numeric_limits<float>::max()));
        }
        float largest = -std::numeric_limits<float>::infinity();
        for (const auto& row : features)
            for (float v : row) largest = std::max(largest, v);
        for (auto& row : features)
            for (float& v : row) v = (std::max(v, largest - 8.0f) + 4.0f) / 4.0f;
        benchmark::DoNotOptimize(features.data());
    }
    fftwf_destroy_plan(plan);
    fftwf_free(out);
    fftwf_free(in);
    setAudioRate(state);
}
BENCHMARK(BM_EncoderMelPlainFftwLoop30s)->Unit(benchmark::kMillisecond);

void BM_EncoderMelConstruction(benchmark::State& state) {
    for (auto _ : state) {
        sonavex::EncoderMelSpectrogram mel;
        benchmark::DoNotOptimize(&mel);
    }
}
BENCHMARK(BM_EncoderMelConstruction)->Unit(benchmark::kMillisecond);

void BM_RoPEConstruction(benchmark::State& state) {
    for (auto _ : state) {
        sonavex::Qwen3RoPE rope;
        benchmark::DoNotOptimize(&rope);
    }
}
BENCHMARK(BM_RoPEConstruction)->Unit(benchmark::kMicrosecond);

// Argument: the position; 100 reads the tables, 600 computes past them.
void BM_RoPEFill(benchmark::State& state) {
    const sonavex::Qwen3RoPE rope;
    std::vector<float> cos(128), sin(128);
    const auto position = state.range(0);
    const long before = allocationCount.load();
    for (auto _ : state) {
        rope.fill(position, cos, sin);
        benchmark::DoNotOptimize(cos.data());
        benchmark::DoNotOptimize(sin.data());
        benchmark::ClobberMemory();
    }
    const long allocations = allocationCount.load() - before;
    state.counters["allocations_per_call"] =
        static_cast<double>(allocations) /
        static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_RoPEFill)->Arg(100)->Arg(600)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
