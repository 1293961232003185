// What an hour streamed through a recogniser comes to, and how the streaming
// benchmarks report it: speed against real time, cost per chunk, the words
// heard and the resident memory along the way (it must stay flat).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <string>

#include "bench/support/ProcessMemory.h"

namespace streambench {

using benchsupport::residentMiB;

// The scripted models' words all begin with "w".
inline std::size_t countWords(const std::string& text) {
    std::size_t words = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == 'w' && (i == 0 || text[i - 1] == ' ')) ++words;
    return words;
}

struct StreamTotals {
    double processingSeconds = 0;
    double residentAfterOneMinute = 0;
    double residentAfterHalfAnHour = -1;  // -1: not taken
    double residentAfterOneHour = 0;
    std::int64_t chunks = 0;
    std::size_t words = 0;
};

inline void report(benchmark::State& state, const StreamTotals& totals, double audioSeconds) {
    state.counters["rtfx"] = audioSeconds / totals.processingSeconds;
    state.counters["processing_s"] = totals.processingSeconds;
    state.counters["us_per_chunk"] = 1e6 * totals.processingSeconds / static_cast<double>(totals.chunks);
    state.counters["chunks"] = static_cast<double>(totals.chunks);
    state.counters["words"] = static_cast<double>(totals.words);
    state.counters["rss_1min_MiB"] = totals.residentAfterOneMinute;
    if (totals.residentAfterHalfAnHour >= 0) state.counters["rss_30min_MiB"] = totals.residentAfterHalfAnHour;
    state.counters["rss_60min_MiB"] = totals.residentAfterOneHour;
}

}  // namespace streambench
