// Tokenizer and chunker costs on English text with a vocabulary of about
// 4000 pieces (letters, common words with and without the boundary mark, and
// generated syllables), the size PocketTts ships.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavex/tts/pockettts/PocketTtsTextPreparation.h"
#include "Sonavex/tts/pockettts/SentencePieceTokenizer.h"
#include "tests/Sonavex/tts/pockettts/SentencePieceModelBytes.h"

namespace {

const std::vector<std::string>& commonWords() {
    static const std::vector<std::string> words = {
        "the",   "of",    "and",    "to",    "in",    "is",     "was",   "that", "for",    "it",      "with",
        "as",    "his",   "on",     "be",    "at",    "by",     "had",   "this", "not",    "but",     "from",
        "or",    "have",  "an",     "they",  "which", "one",    "you",   "were", "her",    "all",     "she",
        "there", "would", "their",  "we",    "him",   "been",   "has",   "when", "who",    "will",    "more",
        "no",    "if",    "out",    "so",    "said",  "what",   "up",    "its",  "about",  "into",    "than",
        "them",  "can",   "only",   "other", "new",   "some",   "could", "time", "these",  "two",     "may",
        "then",  "do",    "first",  "any",   "my",    "now",    "such",  "like", "our",    "over",    "man",
        "me",    "even",  "most",   "made",  "after", "also",   "did",   "many", "before", "must",    "through",
        "back",  "years", "where",  "much",  "your",  "way",    "well",  "down", "should", "because", "each",
        "just",  "those", "people", "how",   "too",   "little", "state", "good", "very",   "make"};
    return words;
}

std::vector<std::pair<std::string, float>> vocabulary() {
    std::vector<std::pair<std::string, float>> pieces = {{"\u2581", -2}};
    for (char letter = ' ' + 1; letter <= '~'; ++letter) pieces.emplace_back(std::string(1, letter), -8);
    for (const std::string& word : commonWords()) {
        pieces.emplace_back(word, -6);
        pieces.emplace_back("\u2581" + word, -4);
    }
    const std::string consonants = "bcdfghklmnprstvw";
    const std::string vowels = "aeiou";
    for (const char first : consonants)
        for (const char vowel : vowels)
            for (const char last : consonants) {
                if (pieces.size() >= 4001) break;
                pieces.emplace_back(std::string{first, vowel, last}, -7);
            }
    pieces.resize(4001, {"\u2581unused", -20});
    return pieces;
}

const sonavex::SentencePieceTokenizer& tokenizer() {
    static const sonavex::SentencePieceTokenizer instance(sentencepiece_bytes::model(vocabulary()));
    return instance;
}

// About 50 tokens: the size of one chunk.
const std::string chunkSizedText =
    "When the little state made its first new law, many people said that they would not go back to the way "
    "things were before, because much had been made good.";

std::string longText(std::size_t characters) {
    std::string text;
    int sentence = 0;
    while (text.size() < characters) {
        text += chunkSizedText;
        text += (++sentence % 3 == 0) ? " Then, after all of it, we could only wait; " : " ";
    }
    text.resize(characters);
    return text;
}

std::size_t scalarCount(const std::string& text) {
    std::size_t count = 0;
    for (const char byte : text)
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80) ++count;
    return count;
}

void BM_TokenizerEncodeChunk(benchmark::State& state) {
    const auto& model = tokenizer();
    for (auto _ : state) benchmark::DoNotOptimize(model.encode(chunkSizedText));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(scalarCount(chunkSizedText) + 1));
    state.counters["tokens"] = static_cast<double>(model.encode(chunkSizedText).size());
}
BENCHMARK(BM_TokenizerEncodeChunk);

// The floor: the same n x min(maxPieceLength, n) lookups of substring views
// into a hash map of the piece texts, with nothing of the segmentation
// (scores, best totals, back pointers, preparation) around them.
void BM_BareDictionaryLookups(benchmark::State& state) {
    const auto& model = tokenizer();
    struct ViewHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, int, ViewHash, std::equal_to<>> pieceToId;
    for (std::size_t index = 0; index < model.pieces().size(); ++index)
        pieceToId[model.pieces()[index].piece] = static_cast<int>(index);
    std::string prepared = "\u2581";
    std::vector<std::size_t> boundaries = {0};
    for (const char character : chunkSizedText) {
        boundaries.push_back(prepared.size());
        prepared += character == ' ' ? std::string("\u2581") : std::string(1, character);
    }
    boundaries.push_back(prepared.size());
    const std::string_view view = prepared;
    const std::size_t n = boundaries.size() - 1;
    const std::size_t longest = model.maxPieceLength();
    for (auto _ : state) {
        int hits = 0;
        for (std::size_t start = 0; start < n; ++start)
            for (std::size_t length = 1; length <= std::min(longest, n - start); ++length)
                hits +=
                    pieceToId.contains(view.substr(boundaries[start], boundaries[start + length] - boundaries[start]))
                        ? 1
                        : 0;
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(n));
}
BENCHMARK(BM_BareDictionaryLookups);

void BM_ChunkText100k(benchmark::State& state) {
    const std::string text = longText(100'000);
    const auto& model = tokenizer();
    for (auto _ : state) benchmark::DoNotOptimize(sonavex::PocketTtsSynthesizer::chunkText(text, model, 50));
    state.counters["chunks"] = static_cast<double>(sonavex::PocketTtsSynthesizer::chunkText(text, model, 50).size());
}
BENCHMARK(BM_ChunkText100k)->Unit(benchmark::kMillisecond);

void BM_EncodeWhole100k(benchmark::State& state) {
    const std::string text = longText(100'000);
    const auto& model = tokenizer();
    for (auto _ : state) benchmark::DoNotOptimize(model.encode(text));
}
BENCHMARK(BM_EncodeWhole100k)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
