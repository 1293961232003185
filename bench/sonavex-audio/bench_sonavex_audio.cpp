// Mel features and conversion to 16 kHz: the speech package's code beside a
// plain FFTW loop and a plain soxr call doing the same work on the same audio.
// Counter "audio_s_per_s" is seconds of audio processed per second.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <sndfile.h>
#include <soxr.h>

#include <cmath>
#include <filesystem>
#include <vector>

#include "Sonavex/shared/AudioConverter.h"
#include "Sonavex/shared/AudioMelSpectrogram.h"
#include "platform/foundation/Paths.h"

namespace {

std::vector<float> noisyTone(std::size_t count, double rate, int channels = 1) {
    std::vector<float> samples(count * static_cast<std::size_t>(channels));
    std::uint32_t state = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i / static_cast<std::size_t>(channels)) / rate;
        samples[i] = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 440 * t) +
                                        (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.1);
    }
    return samples;
}

void setAudioRate(benchmark::State& state, double audioSecondsPerIteration) {
    state.counters["audio_s_per_s"] = benchmark::Counter(
        audioSecondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

constexpr double melSeconds = 60.0;

void BM_MelFlat(benchmark::State& state) {
    const auto audio = noisyTone(static_cast<std::size_t>(16000 * melSeconds), 16000);
    sonavex::AudioMelSpectrogram mel;
    for (auto _ : state) {
        auto result = mel.computeFlat(audio, 0.0f);
        benchmark::DoNotOptimize(result.mel.data());
    }
    setAudioRate(state, melSeconds);
}
BENCHMARK(BM_MelFlat)->Unit(benchmark::kMillisecond);

void BM_MelFlatTransposed(benchmark::State& state) {
    const auto audio = noisyTone(static_cast<std::size_t>(16000 * melSeconds), 16000);
    sonavex::AudioMelSpectrogram mel;
    for (auto _ : state) {
        auto result = mel.computeFlatTransposed(audio, 0.0f);
        benchmark::DoNotOptimize(result.mel.data());
    }
    setAudioRate(state, melSeconds);
}
BENCHMARK(BM_MelFlatTransposed)->Unit(benchmark::kMillisecond);

// The same features from one hand-written loop: pre-emphasis, centred Hann
// window, FFTW r2c, power, the filter bank over each band's non-zero bins, log.
void BM_MelPlainFftwLoop(benchmark::State& state) {
    const auto audio = noisyTone(static_cast<std::size_t>(16000 * melSeconds), 16000);
    const sonavex::AudioMelSpectrogram reference;  // only for its window and filter bank
    const auto& window = reference.getHannWindow();
    const auto& bank = reference.getFilterbank();
    const int nFFT = 512, hop = 160, win = 400, nMels = 128, bins = nFFT / 2 + 1;
    std::vector<std::pair<int, int>> spans;
    for (const auto& row : bank) {
        int first = bins, end = 0;
        for (int k = 0; k < bins; ++k)
            if (row[k] != 0.0f) first = std::min(first, k), end = k + 1;
        spans.emplace_back(first, end);
    }
    float* in = fftwf_alloc_real(nFFT);
    fftwf_complex* out = fftwf_alloc_complex(bins);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(nFFT, in, out, FFTW_ESTIMATE);
    std::vector<float> power(bins);
    for (auto _ : state) {
        const std::size_t n = audio.size();
        std::vector<float> signal(n + nFFT, 0.0f);
        signal[nFFT / 2] = audio[0];
        for (std::size_t t = 1; t < n; ++t) signal[nFFT / 2 + t] = audio[t] - 0.97f * audio[t - 1];
        const int frames = static_cast<int>((n + nFFT - win) / hop + 1);
        std::vector<float> mel(static_cast<std::size_t>(nMels) * frames);
        const int offset = (nFFT - win) / 2;
        for (int f = 0; f < frames; ++f) {
            std::fill(in, in + nFFT, 0.0f);
            const std::size_t start = static_cast<std::size_t>(f) * hop + offset;
            for (int j = 0; j < win && start + j < signal.size(); ++j) in[offset + j] = signal[start + j] * window[j];
            fftwf_execute(plan);
            for (int k = 0; k < bins; ++k) power[k] = out[k][0] * out[k][0] + out[k][1] * out[k][1];
            for (int m = 0; m < nMels; ++m) {
                float sum = 0;
                for (int k = spans[m].first; k < spans[m].second; ++k) sum += bank[m][k] * power[k];
                mel[static_cast<std::size_t>(m) * frames + f] = std::log(sum + 5.9604645e-8f);
            }
        }
        benchmark::DoNotOptimize(mel.data());
    }
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    setAudioRate(state, melSeconds);
}
BENCHMARK(BM_MelPlainFftwLoop)->Unit(benchmark::kMillisecond);

constexpr double conversionSeconds = 60.0;

void BM_ConvertMono44k(benchmark::State& state) {
    const auto audio = noisyTone(static_cast<std::size_t>(44100 * conversionSeconds), 44100);
    const sonavex::AudioConverter converter;
    for (auto _ : state) {
        auto result = converter.resample(audio, 44100);
        benchmark::DoNotOptimize(result.data());
    }
    setAudioRate(state, conversionSeconds);
}
BENCHMARK(BM_ConvertMono44k)->Unit(benchmark::kMillisecond);

// One soxr call at the same (very high) quality on the same samples.
void BM_PlainSoxrMono44k(benchmark::State& state) {
    const auto audio = noisyTone(static_cast<std::size_t>(44100 * conversionSeconds), 44100);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    for (auto _ : state) {
        std::vector<float> out(static_cast<std::size_t>(std::ceil(audio.size() * 16000.0 / 44100)) + 16);
        std::size_t produced = 0;
        soxr_oneshot(44100, 16000, 1, audio.data(), audio.size(), nullptr, out.data(), out.size(), &produced, &io,
                     &quality, &runtime);
        out.resize(produced);
        benchmark::DoNotOptimize(out.data());
    }
    setAudioRate(state, conversionSeconds);
}
BENCHMARK(BM_PlainSoxrMono44k)->Unit(benchmark::kMillisecond);

void BM_ConvertStereo48kBuffer(benchmark::State& state) {
    const auto audio = noisyTone(static_cast<std::size_t>(48000 * conversionSeconds), 48000, 2);
    const auto buffer = platform::AudioPCMBuffer::fromInterleaved({48000, 2}, audio);
    const sonavex::AudioConverter converter;
    for (auto _ : state) {
        auto result = converter.resampleBuffer(buffer);
        benchmark::DoNotOptimize(result.data());
    }
    setAudioRate(state, conversionSeconds);
}
BENCHMARK(BM_ConvertStereo48kBuffer)->Unit(benchmark::kMillisecond);

// A 60 s 44.1 kHz stereo WAV through the whole-file path, beside libsndfile
// reading plus a mono mix plus one soxr call.
struct WavOnDisk {
    WavOnDisk() : file("sonavex-bench-", ".wav") {
        file.close();
        SF_INFO info{};
        info.samplerate = 44100;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(file.path().c_str(), SFM_WRITE, &info);
        const auto audio = noisyTone(static_cast<std::size_t>(44100 * conversionSeconds), 44100, 2);
        sf_writef_float(out, audio.data(), static_cast<sf_count_t>(audio.size() / 2));
        sf_close(out);
    }
    platform::TemporaryFile file;
};

void BM_ConvertWavFile(benchmark::State& state) {
    const WavOnDisk wav;
    const sonavex::AudioConverter converter;
    for (auto _ : state) {
        auto result = converter.resampleAudioFile(wav.file.path());
        benchmark::DoNotOptimize(result.data());
    }
    setAudioRate(state, conversionSeconds);
}
BENCHMARK(BM_ConvertWavFile)->Unit(benchmark::kMillisecond);

void BM_PlainSndfileSoxrWavFile(benchmark::State& state) {
    const WavOnDisk wav;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    for (auto _ : state) {
        SF_INFO info{};
        SNDFILE* in = sf_open(wav.file.path().c_str(), SFM_READ, &info);
        std::vector<float> stereo(static_cast<std::size_t>(info.frames) * 2);
        sf_readf_float(in, stereo.data(), info.frames);
        sf_close(in);
        std::vector<float> mono(static_cast<std::size_t>(info.frames));
        for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (stereo[2 * i] + stereo[2 * i + 1]) * 0.5f;
        std::vector<float> out(static_cast<std::size_t>(std::ceil(mono.size() * 16000.0 / 44100)) + 16);
        std::size_t produced = 0;
        soxr_oneshot(44100, 16000, 1, mono.data(), mono.size(), nullptr, out.data(), out.size(), &produced, &io,
                     &quality, &runtime);
        benchmark::DoNotOptimize(out.data());
    }
    setAudioRate(state, conversionSeconds);
}
BENCHMARK(BM_PlainSndfileSoxrWavFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
