// The whole synthesis text front end (TtsTextPreprocessor::preprocessDetailed)
// in characters per second: on the licence texts every Debian system keeps in
// /usr/share/common-licenses (long real English), on a generated text dense
// with amounts, clock times, units and markup, and on hostile texts at a
// quarter, a half and one megabyte, whose times should grow in proportion to
// the size (two shapes at 64 and 256 KB only). Each beside a bare baseline:
// the same text converted to UTF-16 and searched once with \b\d+\b.
// Run on one core: taskset -c 0 build/bench/tts/bench_tts_preprocess
#include <benchmark/benchmark.h>
#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Sonavex/tts/TtsTextPreprocessor.h"

namespace {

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

std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() + unit.size() <= bytes) text += unit;
    return text;
}

std::string denseText(std::size_t bytes) {
    return repeated(
        "At 5:30 I paid $12.50 for 3kg of <phoneme ph=\"təˈmeɪtoʊ\">tomatoes</phoneme>, 2 lbs of rice and 1.5 l "
        "of milk; [NASA](nasa) sent 1,200 [rockets](/ˈrɑkɪts/) 2020-2021, e.g. at 25°C over 10 km in 3 hr. "
        "<sub alias=\"World Wide Web\">WWW</sub> costs €3 million vs. <say-as interpret-as=\"digits\">42</say-as> "
        "Dr. Smith’s “notes”, etc. ",
        bytes);
}

std::string nestedTags(std::size_t bytes) {
    std::string nest;
    for (int i = 0; i < 10000; ++i) nest += "<sub alias='x'>";
    nest += "y";
    for (int i = 0; i < 10000; ++i) nest += "</sub>";
    return repeated(nest, std::max(bytes, nest.size()));
}

double characterCount(const std::string& text) {
    double count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return count;
}

// The baseline: one conversion to UTF-16 and one search for whole numbers.
std::size_t bareNumberSearch(const std::string& text) {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        UParseError error{};
        return std::unique_ptr<icu::RegexPattern>(
            icu::RegexPattern::compile(icu::UnicodeString(u"\\b\\d+\\b"), 0, error, status));
    }();
    const icu::UnicodeString utf16 =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(utf16, status));
    std::size_t found = 0;
    while (matcher->find(status)) ++found;
    return found;
}

void run(benchmark::State& state, const std::string& text, bool baseline) {
    for (auto _ : state) {
        if (baseline)
            benchmark::DoNotOptimize(bareNumberSearch(text));
        else
            benchmark::DoNotOptimize(sonavex::TtsTextPreprocessor::preprocessDetailed(text));
    }
    state.counters["chars/s"] = benchmark::Counter(characterCount(text), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["bytes"] = static_cast<double>(text.size());
}

void licences(benchmark::State& state, bool baseline) {
    run(state, licenceTexts(), baseline);
}
BENCHMARK_CAPTURE(licences, preprocess, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(licences, bareBaseline, true)->Unit(benchmark::kMillisecond);

// state.range(0): kilobytes of text.
void generated(benchmark::State& state, std::function<std::string(std::size_t)> make, bool baseline) {
    run(state, make(static_cast<std::size_t>(state.range(0)) * 1024), baseline);
}

std::function<std::string(std::size_t)> ofUnit(std::string unit, std::string suffix = "") {
    return [unit, suffix](std::size_t bytes) { return repeated(unit, bytes) + suffix; };
}

[[maybe_unused]] const bool registered = [] {
    const std::vector<std::pair<std::string, std::function<std::string(std::size_t)>>> texts = {
        {"dense", denseText},
        {"unterminatedSub", ofUnit("<sub a")},
        {"unterminatedSubClosedAtEnd", ofUnit("<sub a", "></sub>")},
        {"nested10000", nestedTags},
        {"openInlineSpans", ofUnit("[a](")},
        {"openInlineSpansClosedAtEnd", ofUnit("[a](", ")")},
        {"digits200000", ofUnit(std::string(200000, '7') + " ")},
        {"invalidUtf8", ofUnit("\xFF"
                               "a\xE2\x80 ")},
        {"loneOpenAngleAtEnd", ofUnit("word ", "<")},
        {"loneOpenBracketAtEnd", ofUnit("word ", "[")},
        {"phonemeElements", ofUnit("<phoneme ph=\"p\">w</phoneme> ")},
    };
    for (const auto& [name, make] : texts)
        for (const bool baseline : {false, true})
            benchmark::RegisterBenchmark(
                (name + (baseline ? "/bareBaseline" : "/preprocess")).c_str(),
                [make = make, baseline](benchmark::State& state) { generated(state, make, baseline); })
                ->Arg(256)
                ->Arg(512)
                ->Arg(1024)
                ->Unit(benchmark::kMillisecond);
    // Shapes that once took time growing with the square of their length, at
    // two sizes four times apart: the second should take about four times as
    // long as the first.
    const std::vector<std::pair<std::string, std::function<std::string(std::size_t)>>> quadraticOnce = {
        {"closingBracketsAfterAddress", [](std::size_t bytes) { return "see https://a" + std::string(bytes, ')'); }},
        {"lettersBeforeVersion", [](std::size_t bytes) { return std::string(bytes, 'a') + " 1.2.3.4"; }},
    };
    for (const auto& [name, make] : quadraticOnce)
        for (const bool baseline : {false, true})
            benchmark::RegisterBenchmark(
                (name + (baseline ? "/bareBaseline" : "/preprocess")).c_str(),
                [make = make, baseline](benchmark::State& state) { generated(state, make, baseline); })
                ->Arg(64)
                ->Arg(256)
                ->Unit(benchmark::kMillisecond);
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
