// One hour of 44.1 kHz stereo audio streamed into a disk-backed source and
// read back in 15 s windows, with the resident memory of each phase. Peaks
// come from VmHWM, reset before each phase through /proc/self/clear_refs.
#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavex/shared/AudioSourceFactory.h"
#include "Sonavex/shared/SystemInfo.h"
#include "platform/foundation/Paths.h"

namespace {

constexpr int sourceRate = 44100;
constexpr int hourSeconds = 3600;

double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return -1;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

void writeHour(const std::filesystem::path& path) {
    SF_INFO info{};
    info.samplerate = sourceRate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* out = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<float> block(static_cast<std::size_t>(sourceRate) * 2);
    std::uint32_t state = 1;
    for (int second = 0; second < hourSeconds; ++second) {
        for (std::size_t i = 0; i < block.size(); i += 2) {
            state = state * 1664525u + 1013904223u;
            const double t = second + static_cast<double>(i / 2) / sourceRate;
            const float tone = static_cast<float>(0.3 * std::sin(2 * 3.14159265 * 440 * t));
            block[i] = tone;
            block[i + 1] = tone + static_cast<float>((state >> 8) / 16777216.0 - 0.5) * 0.05f;
        }
        sf_writef_float(out, block.data(), sourceRate);
    }
    sf_close(out);
}

void BM_StreamOneHourThroughDiskBackedSource(benchmark::State& state) {
    platform::TemporaryFile input("sonavex-bench-hour-", ".wav");
    input.close();
    writeHour(input.path());
    const double inputMiB = static_cast<double>(std::filesystem::file_size(input.path())) / (1024.0 * 1024.0);

    for (auto _ : state) {
        resetPeak();
        const double before = statusMiB("VmRSS");
        const auto made = sonavex::AudioSourceFactory().makeDiskBackedSource(input.path(), 16000);
        state.counters["convert_peak_rss_MiB"] = statusMiB("VmHWM");
        state.counters["convert_peak_rss_growth_MiB"] = statusMiB("VmHWM") - before;
        state.counters["convert_audio_s_per_s"] = hourSeconds / made.loadDuration;

        resetPeak();
        std::vector<float> window(240000);
        double checksum = 0;
        for (std::int64_t offset = 0; offset < made.source.sampleCount(); offset += 240000) {
            made.source.copySamples(window, offset, 240000);
            checksum += window[0];
        }
        benchmark::DoNotOptimize(checksum);
        state.counters["read_peak_rss_MiB"] = statusMiB("VmHWM");
        state.counters["read_rss_anon_MiB"] = statusMiB("RssAnon");
        state.counters["read_rss_file_MiB"] = statusMiB("RssFile");
        state.counters["raw_file_MiB"] = static_cast<double>(made.source.sampleCount()) * 4 / (1024.0 * 1024.0);
        made.source.cleanup();
    }
    state.counters["input_file_MiB"] = inputMiB;
}
BENCHMARK(BM_StreamOneHourThroughDiskBackedSource)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
