// The wording steps of the synthesis front end, in the preprocessor's order,
// over the licence texts every Debian system keeps in /usr/share/common-licenses
// (about 260 KB of real English): characters per second with the patterns
// compiled once and shared, beside compiling every pattern on each call (the
// two must give the same text; the run stops if they do not). Then each
// hostile text at a quarter, a half and one megabyte, whose times should grow
// in proportion to the size, the plain word-pass pattern as a baseline, and
// spell-out calls per second.
// Run on one core: taskset -c 0 build/bench/tts/bench_tts_wording
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavex/tts/SayAsInterpreter.h"
#include "Sonavex/tts/TtsWordingSteps.h"
#include "platform/text/Regex.h"

namespace {

using sonavex::TtsWordingSteps;

const std::string& licenceTexts() {
    static const std::string texts = [] {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator("/usr/share/common-licenses")) {
            if (!entry.is_regular_file()) continue;
            std::ifstream file(entry.path());
            std::ostringstream content;
            content << file.rdbuf();
            all += content.str();
        }
        return all;
    }();
    return texts;
}

std::string allSteps(const TtsWordingSteps& steps, const std::string& in) {
    std::string text = steps.processCurrencies(in);
    text = steps.processTimes(text);
    text = steps.processDecimalNumbers(text);
    for (const auto* table : {&TtsWordingSteps::weightUnits(), &TtsWordingSteps::volumeUnits(),
                              &TtsWordingSteps::lengthUnits(), &TtsWordingSteps::temperatureUnits(),
                              &TtsWordingSteps::timeUnits()})
        text = steps.processUnits(text, *table);
    text = steps.processCommonAbbreviations(text);
    return steps.spellOutWholeNumbers(text);
}

// The licence texts cut at blank lines, as a caller hands paragraphs to the
// synthesiser one at a time.
std::vector<std::string> paragraphs() {
    std::vector<std::string> pieces;
    const std::string& all = licenceTexts();
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find("\n\n", start);
        if (end == std::string::npos) end = all.size();
        if (end > start) pieces.push_back(all.substr(start, end - start));
        start = end + 2;
    }
    return pieces;
}

double characterCount(const std::string& text) {
    double count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// Whole: all licences as one text; otherwise paragraph by paragraph.
void wordingOnLicences(benchmark::State& state, TtsWordingSteps::Patterns patterns, bool whole) {
    const std::vector<std::string> texts = whole ? std::vector<std::string>{licenceTexts()} : paragraphs();
    const TtsWordingSteps steps(patterns);
    double characters = 0;
    for (const auto& text : texts) {
        if (allSteps(steps, text) != allSteps(TtsWordingSteps(), text)) {
            state.SkipWithError("the two ways of compiling patterns disagree");
            return;
        }
        characters += characterCount(text);
    }
    for (auto _ : state)
        for (const auto& text : texts) benchmark::DoNotOptimize(allSteps(steps, text));
    state.counters["chars/s"] = benchmark::Counter(characters, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["chars"] = characters;
    state.counters["texts"] = static_cast<double>(texts.size());
}
BENCHMARK_CAPTURE(wordingOnLicences, wholeCompiledOnce, TtsWordingSteps::Patterns::compiledOnce, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wordingOnLicences, wholeCompiledPerCall, TtsWordingSteps::Patterns::compiledPerCall, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wordingOnLicences, paragraphsCompiledOnce, TtsWordingSteps::Patterns::compiledOnce, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(wordingOnLicences, paragraphsCompiledPerCall, TtsWordingSteps::Patterns::compiledPerCall, false)->Unit(benchmark::kMillisecond);

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
}

// state.range(0): kilobytes of text.
void hostile(benchmark::State& state, std::string unit, int step, std::string suffix = "") {
    const std::string text = repeated(unit, static_cast<std::size_t>(state.range(0)) * 1024) + suffix;
    const TtsWordingSteps steps;
    for (auto _ : state) {
        switch (step) {
        case 0: benchmark::DoNotOptimize(steps.processUnits(text, TtsWordingSteps::weightUnits())); break;
        case 1: benchmark::DoNotOptimize(steps.processCurrencies(text)); break;
        default: benchmark::DoNotOptimize(allSteps(steps, text)); break;
        }
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK_CAPTURE(hostile, oneWordsKgUnitStep, std::string("one "), 0, "kg")->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, oneWordsXKgUnitStep, std::string("one "), 0, "x kg")->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, oneWordsAllSteps, std::string("one "), 2)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, onesAllSteps, std::string("1 "), 2)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, millionDollarsCurrencyStep, std::string("$1 million"), 1)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, millionDollarsAllSteps, std::string("$1 million"), 2)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(hostile, digitsAllSteps, std::string("7"), 2)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMillisecond);

// The baseline the unit step avoids: the word pass as one plain pattern,
// which retries the run of number words from every word in it, on 4, 8 and
// 16 KB of "one " before "x kg" (quadratic: each doubling costs four times).
void plainWordPassPattern(benchmark::State& state) {
    std::string words;
    for (const char* word : {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
                             "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen",
                             "nineteen", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety",
                             "hundred", "thousand", "million", "billion", "trillion", "point"})
        words += (words.empty() ? "" : "|") + platform::text::Regex::quote(word);
    const platform::text::Regex pattern("\\b((?:" + words + ")(?:\\s+(?:" + words + "))*)\\s+\\Qkg\\E\\b",
                                        platform::text::Regex::Case::insensitive);
    const std::string text = repeated("one ", static_cast<std::size_t>(state.range(0)) * 1024) + "x kg";
    for (auto _ : state) benchmark::DoNotOptimize(pattern.findAll(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(plainWordPassPattern)->Arg(4)->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond);

void spellOut(benchmark::State& state) {
    const auto& formatter = sonavex::SayAsInterpreter::spellOutFormatter();
    std::int64_t value = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(formatter.string(value));
        value = (value * 7919 + 12345) % 1000000007;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(spellOut);

}  // namespace

BENCHMARK_MAIN();
