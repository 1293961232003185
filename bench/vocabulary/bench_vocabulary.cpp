// What the vocabulary layer costs on realistic inputs: encoding 1,000 terms
// with a tokenizer of about 1,000 merge rules (the rank table against the
// linear merge search, which must give the same ids), and loading a
// 100,000-term vocabulary in JSON and in the text format against a bare
// parse of the same file (the JSON library alone; line splitting alone).
// Counters report seconds per term.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/BpeTokenizer.h"
#include "Sonavex/vocabulary/CustomVocabularyContext.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Uuid.h"

namespace fs = std::filesystem;
using sonavex::BpeTokenizer;
using sonavex::CustomVocabularyContext;

namespace {

const std::string kMark = "\u2581";
constexpr int kEncodedTerms = 1000;
constexpr int kLoadedTerms = 100000;

class BenchFolder {
public:
    BenchFolder() : path_(platform::temporaryDirectory() / ("vocabulary-bench-" + platform::Uuid().uuidString())) {
        fs::create_directories(path_);
    }
    ~BenchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

const BenchFolder& folder() {
    static const BenchFolder shared;
    return shared;
}

void write(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary) << content;
}

std::string readAll(const fs::path& file) {
    std::ifstream input(file, std::ios::binary);
    std::stringstream text;
    text << input.rdbuf();
    return text.str();
}

// Word marks with every letter, every letter pair, then word-initial pairs
// with a following pair: 26 + 676 + 338 = 1,040 rules, the size of a small
// CTC vocabulary's merge list.
std::shared_ptr<const BpeTokenizer> tokenizer() {
    static const std::shared_ptr<const BpeTokenizer> shared = [] {
        nlohmann::json vocab = nlohmann::json::object();
        std::vector<std::string> merges;
        auto add = [&](const std::string& left, const std::string& right) {
            merges.push_back(left + " " + right);
            if (!vocab.contains(left + right)) vocab[left + right] = static_cast<int>(vocab.size());
        };
        vocab["<unk>"] = 0;
        vocab[kMark] = 1;
        for (char c = 'a'; c <= 'z'; ++c) vocab[std::string(1, c)] = static_cast<int>(vocab.size());
        for (char c = 'a'; c <= 'z'; ++c) add(kMark, std::string(1, c));
        for (char a = 'a'; a <= 'z'; ++a)
            for (char b = 'a'; b <= 'z'; ++b) add(std::string(1, a), std::string(1, b));
        for (char a = 'a'; a <= 'z'; ++a)
            for (char b = 'a'; b <= 'z'; b = static_cast<char>(b + 2))
                add(kMark + std::string(1, a),
                    std::string(1, b) + std::string(1, static_cast<char>('a' + (a + b) % 26)));
        const nlohmann::json document = {{"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}}};
        const fs::path dir = folder().path() / "tokenizer";
        fs::create_directories(dir);
        write(dir / "tokenizer.json", document.dump());
        return BpeTokenizer::load(dir);
    }();
    return shared;
}

// Product names and jargon: one to three words of 3 to 11 letters.
std::vector<std::string> terms(int count) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> words(1, 3), letters(3, 11), letter(0, 25);
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        std::string term;
        for (int w = words(random); w > 0; --w) {
            if (!term.empty()) term += ' ';
            // Every third term is capitalised, as names are.
            term += static_cast<char>((i % 3 == 0 ? 'A' : 'a') + letter(random));
            for (int l = letters(random) - 1; l > 0; --l) term += static_cast<char>('a' + letter(random));
        }
        out.push_back(term);
    }
    return out;
}

// The merge rounds as written: every adjacent pair searched for in the rule
// list from the start.
std::vector<int> encodeWithLinearSearch(const BpeTokenizer& tokenizer, const std::string& text) {
    std::vector<std::string> symbols = BpeTokenizer::initialSymbols(text);
    const auto& merges = tokenizer.merges();
    while (symbols.size() >= 2) {
        std::size_t best = merges.size();
        for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
            for (std::size_t rank = 0; rank < best; ++rank) {
                if (merges[rank].first == symbols[i] && merges[rank].second == symbols[i + 1]) {
                    best = rank;
                    break;
                }
            }
        }
        if (best == merges.size()) break;
        const auto& [left, right] = merges[best];
        std::vector<std::string> merged;
        for (std::size_t i = 0; i < symbols.size();) {
            if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
                merged.push_back(left + right);
                i += 2;
            } else {
                merged.push_back(symbols[i++]);
            }
        }
        symbols.swap(merged);
    }
    std::vector<int> ids;
    for (const std::string& symbol : symbols) ids.push_back(tokenizer.idOf(symbol));
    return ids;
}

void perTerm(benchmark::State& state, int count) {
    state.counters["per_term"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_EncodeTermsRankTable(benchmark::State& state) {
    const auto bpe = tokenizer();
    const auto list = terms(kEncodedTerms);
    for (const std::string& term : list) {
        if (bpe->encode(term) != encodeWithLinearSearch(*bpe, term)) {
            std::cerr << "rank table and linear search disagree on '" << term << "'\n";
            std::abort();
        }
    }
    for (auto _ : state)
        for (const std::string& term : list) benchmark::DoNotOptimize(bpe->encode(term));
    perTerm(state, kEncodedTerms);
}

void BM_EncodeTermsLinearSearch(benchmark::State& state) {
    const auto bpe = tokenizer();
    const auto list = terms(kEncodedTerms);
    for (auto _ : state)
        for (const std::string& term : list) benchmark::DoNotOptimize(encodeWithLinearSearch(*bpe, term));
    perTerm(state, kEncodedTerms);
}

const fs::path& jsonVocabulary() {
    static const fs::path file = [] {
        nlohmann::json list = nlohmann::json::array();
        for (const std::string& term : terms(kLoadedTerms))
            list.push_back({{"text", term}, {"weight", 2.5}, {"aliases", {term + "s", "the " + term}}});
        const fs::path path = folder().path() / "vocabulary.json";
        write(path, nlohmann::json{{"terms", list}, {"minSimilarity", 0.6}}.dump());
        return path;
    }();
    return file;
}

const fs::path& textVocabulary() {
    static const fs::path file = [] {
        std::string content = "# generated vocabulary\n";
        for (const std::string& term : terms(kLoadedTerms)) content += term + ": " + term + "s, the " + term + "\n";
        const fs::path path = folder().path() / "vocabulary.txt";
        write(path, content);
        return path;
    }();
    return file;
}

void BM_LoadJsonVocabulary(benchmark::State& state) {
    const fs::path& file = jsonVocabulary();  // written before timing starts
    for (auto _ : state) benchmark::DoNotOptimize(CustomVocabularyContext::load(file));
    perTerm(state, kLoadedTerms);
}

void BM_LoadJsonVocabularyBareParse(benchmark::State& state) {
    const fs::path& file = jsonVocabulary();  // written before timing starts
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(readAll(file)));
    perTerm(state, kLoadedTerms);
}

void BM_LoadTextVocabulary(benchmark::State& state) {
    const fs::path& file = textVocabulary();  // written before timing starts
    for (auto _ : state) benchmark::DoNotOptimize(CustomVocabularyContext::loadFromSimpleFormat(file));
    perTerm(state, kLoadedTerms);
}

void BM_LoadTextVocabularyBareLineSplit(benchmark::State& state) {
    const fs::path& file = textVocabulary();  // written before timing starts
    for (auto _ : state) {
        const std::string content = readAll(file);
        std::vector<std::string> lines;
        std::istringstream input(content);
        for (std::string line; std::getline(input, line);) lines.push_back(std::move(line));
        benchmark::DoNotOptimize(lines);
    }
    perTerm(state, kLoadedTerms);
}

}  // namespace

BENCHMARK(BM_EncodeTermsRankTable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeTermsLinearSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJsonVocabulary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadJsonVocabularyBareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTextVocabulary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadTextVocabularyBareLineSplit)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
