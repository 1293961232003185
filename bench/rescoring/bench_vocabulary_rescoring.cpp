// What one rescoring of a recognised window costs. The window is 27 s long
// (338 frames of 0.08 s over the fixture tokenizer's 41 ids, random
// log-probabilities) and holds 60 words, a sixth of them misspellings of
// vocabulary terms so that candidates reach the CTC comparison. Vocabularies
// of 10, 100 and 1,000 made-up terms are searched term-centric and
// word-centric, the latter by linear scan and through the BK-tree; a paired
// run gives the tree's time as a share of the linear scan's. Beside it: one
// BK-tree search of a word within 2 edits against a linear scan over 10,000
// terms.
// Run on two cores: taskset -c 0,1 bench_vocabulary_rescoring
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

#include "Sonavex/vocabulary/BKTree.h"
#include "Sonavex/vocabulary/StringUtils.h"
#include "Sonavex/vocabulary/UnicodeText.h"
#include "Sonavex/vocabulary/VocabularyRescorer.h"
#include "tests/fixtures/models/FixtureModels.h"

using namespace sonavex;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kBlank = 40;
constexpr int kVocabularySize = 41;
constexpr double kFrameDuration = 0.08;
constexpr double kWindowSeconds = 27.0;
constexpr int kWords = 60;

std::filesystem::path modelFolder() {
    return wrenly_test::fixtureModelFolder("parakeet-ctc-110m-coreml");
}

const CtcKeywordSpotter& spotter() {
    static const CtcKeywordSpotter shared(CtcModels::loadDirect(modelFolder(), CtcModelVariant::ctc110m), kBlank);
    return shared;
}

const CtcTokenizer& tokenizer() {
    static const CtcTokenizer shared = CtcTokenizer::load(modelFolder());
    return shared;
}

// Made-up words of two to four syllables.
std::string madeUpWord(std::mt19937& random) {
    static const std::vector<std::string> syllables{"ka",  "ro",  "ten", "vi",  "lux", "dra", "mon",  "sel",
                                                    "qui", "bar", "nor", "fel", "zan", "po",  "trix", "gal"};
    std::string word;
    const std::size_t count = 2 + random() % 3;
    for (std::size_t i = 0; i < count; ++i) word += syllables[random() % syllables.size()];
    return word;
}

std::vector<CustomVocabularyTerm> madeUpTerms(std::size_t count) {
    std::mt19937 random(11);
    std::vector<CustomVocabularyTerm> terms;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = madeUpWord(random);
        if (i % 10 == 9) text += " " + madeUpWord(random);
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
        terms.emplace_back(text, std::nullopt, std::nullopt, std::nullopt, tokenizer().encode(text));
    }
    return terms;
}

VocabularyRescorer rescorer(std::size_t terms, int strategy) {
    CustomVocabularyContext vocabulary;
    vocabulary.terms = madeUpTerms(terms);
    VocabularyRescorer made(spotter(), std::move(vocabulary), tokenizer(), false, strategy != 0, std::nullopt,
                            ContextBiasingConstants::bkTreeMaxDistance, VocabularyRescorer::Config::defaultConfig());
    return strategy == 2 ? made.withBKTree() : made;
}

struct Window {
    std::string transcript;
    std::vector<TokenTiming> tokens;
    std::vector<std::vector<float>> logProbs;
};

// Every sixth word a term of the 10-term vocabulary (which all larger ones
// begin with) with one letter changed.
const Window& window() {
    static const Window built = [] {
        static const std::vector<std::string> common{"we",     "should", "move",  "the",   "meeting", "about",
                                                     "system", "later",  "today", "check", "numbers", "again",
                                                     "before", "review", "with",  "team",  "launch",  "plan"};
        const auto terms = madeUpTerms(10);
        std::mt19937 random(5);
        Window made;
        const double spacing = kWindowSeconds / kWords;
        for (int i = 0; i < kWords; ++i) {
            std::string word = common[random() % common.size()];
            if (i % 6 == 3) {
                word = unicode_text::lowercased(terms[static_cast<std::size_t>(i / 6)].text);
                word = word.substr(0, word.find(' '));
                word[word.size() / 2] = 'e';
            }
            made.transcript += (i == 0 ? "" : " ") + word;
            made.tokens.push_back({"\u2581" + word, 0, i * spacing, i * spacing + spacing * 0.8, 1});
        }
        std::normal_distribution<float> logit(0.0f, 2.0f);
        const int frames = static_cast<int>(std::ceil(kWindowSeconds / kFrameDuration));
        for (int f = 0; f < frames; ++f) {
            std::vector<float> frame(kVocabularySize);
            float total = 0;
            for (float& value : frame) total += std::exp(value = logit(random));
            for (float& value : frame) value -= std::log(total);
            made.logProbs.push_back(std::move(frame));
        }
        return made;
    }();
    return built;
}

VocabularyRescorer::RescoreOutput rescoreWindow(const VocabularyRescorer& chosen) {
    const Window& input = window();
    return chosen.ctcTokenRescore(input.transcript, input.tokens, input.logProbs, kFrameDuration,
                                  ContextBiasingConstants::defaultCbw, ContextBiasingConstants::defaultMarginSeconds,
                                  0.6f);
}

// Argument 0: the vocabulary's size; argument 1: 0 term-centric, 1
// word-centric by linear scan, 2 word-centric through the BK-tree.
void BM_RescoreWindow(benchmark::State& state) {
    const VocabularyRescorer chosen =
        rescorer(static_cast<std::size_t>(state.range(0)), static_cast<int>(state.range(1)));
    std::size_t replacements = 0;
    for (auto _ : state) {
        const auto output = rescoreWindow(chosen);
        replacements = output.replacements.size();
        benchmark::DoNotOptimize(output);
    }
    state.counters["replacements"] = static_cast<double>(replacements);
}
BENCHMARK(BM_RescoreWindow)
    ->ArgsProduct({{10, 100, 1000}, {0, 1, 2}})
    ->ArgNames({"terms", "strategy"})
    ->Unit(benchmark::kMillisecond);

// The word-centric strategy with the BK-tree and with the linear scan, run
// in turn on the same window; the ratio is the tree's time over the scan's.
void BM_TreeAgainstLinearScan(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const VocabularyRescorer linear = rescorer(size, 1);
    const VocabularyRescorer tree = rescorer(size, 2);
    double linearSeconds = 0;
    double treeSeconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(rescoreWindow(linear));
        const auto middle = Clock::now();
        benchmark::DoNotOptimize(rescoreWindow(tree));
        linearSeconds += std::chrono::duration<double>(middle - start).count();
        treeSeconds += std::chrono::duration<double>(Clock::now() - middle).count();
    }
    state.counters["tree_to_linear"] = treeSeconds / linearSeconds;
}
BENCHMARK(BM_TreeAgainstLinearScan)->Arg(10)->Arg(100)->Arg(1000)->ArgName("terms")->Unit(benchmark::kMillisecond);

const std::vector<CustomVocabularyTerm>& tenThousandTerms() {
    static const std::vector<CustomVocabularyTerm> terms = [] {
        std::mt19937 random(3);
        std::vector<CustomVocabularyTerm> made;
        for (int i = 0; i < 10000; ++i) made.emplace_back(madeUpWord(random));
        return made;
    }();
    return terms;
}

const std::vector<std::string>& queries() {
    static const std::vector<std::string> made = [] {
        std::mt19937 random(9);
        std::vector<std::string> words;
        for (int i = 0; i < 64; ++i) words.push_back(madeUpWord(random));
        return words;
    }();
    return made;
}

void BM_BKTreeSearch(benchmark::State& state) {
    const BKTree tree(tenThousandTerms());
    std::size_t next = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const auto results = tree.search(queries()[next++ % queries().size()], 2);
        found += results.size();
        benchmark::DoNotOptimize(results);
    }
    state.counters["found_per_search"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BKTreeSearch)->Unit(benchmark::kMicrosecond);

// The same question answered by comparing the query with every term.
void BM_LinearSearch(benchmark::State& state) {
    const auto& terms = tenThousandTerms();
    std::size_t next = 0;
    std::size_t found = 0;
    for (auto _ : state) {
        const std::string query = unicode_text::lowercased(queries()[next++ % queries().size()]);
        std::vector<const CustomVocabularyTerm*> results;
        for (const auto& term : terms)
            if (StringUtils::levenshteinDistance(query, term.textLowercased) <= 2) results.push_back(&term);
        found += results.size();
        benchmark::DoNotOptimize(results);
    }
    state.counters["found_per_search"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LinearSearch)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
