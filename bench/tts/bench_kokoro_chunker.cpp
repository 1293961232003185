// The Kokoro chunker over texts of 1,000 and 10,000 words against a lexicon
// of realistic size (150,000 words), in words per second. Token counts are
// not remembered between steps, so the tenfold text should take about ten
// times as long. Beside it, the two halves of the work on the 10,000-word
// text: sentence splitting alone and word resolution alone, and the bare
// lexicon lookups that resolution wraps.
#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "Sonavex/tts/kokoro/KokoroChunker.h"
#include "platform/text/TextSegmentation.h"

namespace kc = sonavex::KokoroChunker;

namespace {

const std::vector<std::string> tokenInventory = {"a", "b", "d", "e", "f", "h", "i", "j", "k", "l", "m",
                                                 "n", "o", "p", "s", "t", "u", "v", "w", "z", "æ", "ð",
                                                 "ə", "ɛ", "ɪ", "ŋ", "ɹ", "ʃ", "ʊ", "ʌ", "θ", "ˈ"};

struct Fixture {
    kc::Lexicon lexicon;
    kc::TokenSet allowed;
    std::vector<std::string> words;

    Fixture() {
        std::mt19937 random(7);
        std::uniform_int_distribution<int> letter('a', 'z');
        std::uniform_int_distribution<std::size_t> length(3, 9);
        std::uniform_int_distribution<std::size_t> token(0, tokenInventory.size() - 1);
        while (lexicon.size() < 150000) {
            std::string word;
            const std::size_t letters = length(random);
            for (std::size_t i = 0; i < letters; ++i) word += static_cast<char>(letter(random));
            std::vector<std::string> tokens;
            for (std::size_t i = 0; i < letters; ++i) tokens.push_back(tokenInventory[token(random)]);
            if (lexicon.emplace(word, std::move(tokens)).second) words.push_back(word);
        }
        allowed.insert(tokenInventory.begin(), tokenInventory.end());
        for (const char* mark : {" ", ",", ".", "!", "?"}) allowed.insert(mark);
    }

    // Sentences of 8 to 20 words, some with a comma, each capitalised.
    [[nodiscard]] std::string text(std::size_t wordCount) const {
        std::mt19937 random(11);
        std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
        std::uniform_int_distribution<std::size_t> sentenceLength(8, 20);
        std::string out;
        std::size_t left = wordCount;
        while (left > 0) {
            const std::size_t n = std::min(left, sentenceLength(random));
            for (std::size_t i = 0; i < n; ++i) {
                std::string word = words[pick(random)];
                if (i == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                out += word;
                out += i + 1 == n ? ". " : (i == n / 2 ? ", " : " ");
            }
            left -= n;
        }
        return out;
    }
};

const Fixture& fixture() {
    static const Fixture instance;
    return instance;
}

void BM_ChunkText(benchmark::State& state) {
    const auto& f = fixture();
    const std::string text = f.text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto chunks = kc::chunk(text, f.lexicon, {}, std::nullopt, 250, false, f.allowed, {}, std::nullopt);
        benchmark::DoNotOptimize(chunks);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChunkText)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SplitSentences(benchmark::State& state) {
    const std::string text = fixture().text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto sentences = kc::splitIntoSentences(kc::collapseNewlines(text));
        benchmark::DoNotOptimize(sentences);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitSentences)->Arg(10000)->Unit(benchmark::kMillisecond);

// Hostile text: sentences whose words have no lookup form and whose marks are
// no model tokens count 0 tokens, so sentence merging keeps growing one
// candidate and counts it afresh each time.
void BM_ChunkTokenlessSentences(benchmark::State& state) {
    const auto& f = fixture();
    std::string text;
    for (std::int64_t i = 0; i < state.range(0); ++i) text += "\u00A9\u00A9 \u00AE. ";
    kc::TokenSet allowed = f.allowed;
    allowed.erase(".");
    for (auto _ : state) {
        auto chunks = kc::chunk(text, f.lexicon, {}, std::nullopt, 250, false, allowed, {}, std::nullopt);
        benchmark::DoNotOptimize(chunks);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ChunkTokenlessSentences)->Arg(1000)->Arg(4000)->Unit(benchmark::kMillisecond);

// The language guess that sentence splitting makes first.
void BM_DominantLanguage(benchmark::State& state) {
    const std::string text = fixture().text(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(platform::text::dominantLanguage(text));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DominantLanguage)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ResolveWords(benchmark::State& state) {
    const auto& f = fixture();
    const auto atoms = kc::tokenizeAtoms(f.text(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        std::set<std::string> missing;
        std::size_t tokens = 0;
        for (const auto& atom : atoms) {
            if (atom.kind != sonavex::AtomKind::word) continue;
            const auto resolved = kc::resolvePhonemes(atom.text, kc::normalize(atom.text), f.lexicon, {}, f.allowed,
                                                      missing, std::nullopt);
            tokens += resolved ? resolved->size() : 0;
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ResolveWords)->Arg(10000)->Unit(benchmark::kMillisecond);

// The bare lookups resolution wraps: each word, lower-cased, found in the map.
void BM_BareLexiconLookups(benchmark::State& state) {
    const auto& f = fixture();
    const auto atoms = kc::tokenizeAtoms(f.text(static_cast<std::size_t>(state.range(0))));
    for (auto _ : state) {
        std::size_t tokens = 0;
        for (const auto& atom : atoms) {
            std::string lower = atom.text;
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (const auto found = f.lexicon.find(lower); found != f.lexicon.end()) tokens += found->second.size();
        }
        benchmark::DoNotOptimize(tokens);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BareLexiconLookups)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
