// The pronunciation paths of the synthesiser: both grapheme-to-phoneme
// models decoding words of 8, 32 and the most output steps (decoding reruns
// the decoder over the whole prefix, so a word costs the square of its
// length), beside one bare decoder prediction; and the user's lexicon built
// and queried at 100,000 words beside a plain hash map of the same words.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "Sonavex/tts/G2PModel.h"
#include "Sonavex/tts/MultilingualG2PModel.h"
#include "Sonavex/tts/TtsCustomLexicon.h"

namespace {

namespace fs = std::filesystem;
using sonavex::G2PModel;
using sonavex::MultilingualG2PLanguage;
using sonavex::MultilingualG2PModel;
using sonavex::TtsCustomLexicon;

fs::path fixtureVariant(const std::string& variant) {
    return fs::path(WRENLY_BINARY_DIR) / "fixtures" / "models" / "g2p" / variant;
}

// The variant's models linked beside a vocabulary of the letters a to z.
fs::path assetFolder(const std::string& variant) {
    const fs::path folder = fs::temp_directory_path() / ("wrenly-bench-g2p-" + std::to_string(::getpid())) / variant;
    fs::create_directories(folder);
    for (const char* model : {"G2PEncoder.mlmodelc", "G2PDecoder.mlmodelc", "MultilingualG2PEncoder.mlmodelc",
                              "MultilingualG2PDecoder.mlmodelc"}) {
        if (!fs::exists(folder / model)) fs::create_directory_symlink(fixtureVariant(variant) / model, folder / model);
    }
    std::string graphemes;
    std::string phonemes;
    for (char letter = 'a'; letter <= 'z'; ++letter) {
        const std::string id = std::to_string(letter - 'a' + 10);
        graphemes += std::string(graphemes.empty() ? "" : ",") + "\"" + letter + "\":" + id;
        phonemes += std::string(phonemes.empty() ? "" : ",") + "\"" + id + "\":\"" + letter + "\"";
    }
    std::ofstream(folder / "g2p_vocab.json")
        << "{\"grapheme_to_id\":{" << graphemes << "},\"id_to_phoneme\":{" << phonemes << "}}";
    return folder;
}

// A word whose copy takes `steps` decoder runs (its letters, then the end id);
// the endless fixture runs the most steps whatever the word.
std::string wordOfSteps(int steps) {
    return std::string(static_cast<std::size_t>(steps - 1), 'k');
}

void BM_G2PWords(benchmark::State& state) {
    const int steps = static_cast<int>(state.range(0));
    const bool capped = steps == G2PModel::maximumDecodeSteps;
    const auto model = G2PModel::makeForAssetFolder(assetFolder(capped ? "endless" : "copy"));
    const std::string word = capped ? "k" : wordOfSteps(steps);
    model->loadIfNeeded();
    for (auto _ : state) benchmark::DoNotOptimize(model->phonemize(word));
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_G2PWords)->ArgName("steps")->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_MultilingualG2PWords(benchmark::State& state) {
    const int steps = static_cast<int>(state.range(0));
    const bool capped = steps == MultilingualG2PModel::maxDecodeSteps;
    const auto model = MultilingualG2PModel::makeForAssetFolder(assetFolder(capped ? "endless" : "copy"));
    const std::string word = capped ? "k" : wordOfSteps(steps);
    model->ensureModelsAvailable();
    for (auto _ : state) benchmark::DoNotOptimize(model->phonemize(word, MultilingualG2PLanguage::french));
    state.counters["words/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MultilingualG2PWords)->ArgName("steps")->Arg(8)->Arg(32)->Arg(128)->Unit(benchmark::kMillisecond);

// One decoder run over a prefix of 8 ids: the unit the decoding loop repeats.
void BM_BareG2PDecoderPrediction(benchmark::State& state) {
    platform::MLModelConfiguration configuration;
    configuration.computeUnits = platform::MLComputeUnits::cpuOnly;
    const auto decoder = platform::MLModel::load(fixtureVariant("copy") / "G2PDecoder.mlmodelc", configuration);
    const std::int64_t steps = 8;
    const platform::MLMultiArray ids({1, steps}, platform::MLMultiArrayDataType::int32);
    const platform::MLMultiArray hidden({1, steps + 2, 1}, platform::MLMultiArrayDataType::float32);
    const platform::MLMultiArray positions({1, steps}, platform::MLMultiArrayDataType::int32);
    for (std::int64_t k = 0; k < steps; ++k) positions.setValue(k, static_cast<double>(k + 2));
    const platform::MLMultiArray mask({1, steps, steps}, platform::MLMultiArrayDataType::float32);
    for (std::int64_t row = 0; row < steps; ++row) {
        for (std::int64_t column = row + 1; column < steps; ++column) mask.setValue({0, row, column}, -1.0e4);
    }
    const platform::MLDictionaryFeatureProvider inputs{{"decoder_input_ids", ids},
                                                       {"encoder_hidden_states", hidden},
                                                       {"position_ids", positions},
                                                       {"causal_mask", mask}};
    for (auto _ : state) benchmark::DoNotOptimize(decoder.prediction(inputs));
}
BENCHMARK(BM_BareG2PDecoderPrediction)->Unit(benchmark::kMicrosecond);

constexpr std::size_t lexiconWords = 100'000;

TtsCustomLexicon::Map lexiconEntries() {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> letter('a', 'z');
    TtsCustomLexicon::Map entries;
    while (entries.size() < lexiconWords) {
        std::string word(8, 'a');
        for (char& c : word) c = static_cast<char>(letter(random));
        if (entries.size() % 3 == 0) word[0] = static_cast<char>(word[0] - 32);
        entries.emplace(word, std::vector<std::string>{"h", "ə", "l", "o", "ʊ"});
    }
    return entries;
}

const TtsCustomLexicon::Map& sharedEntries() {
    static const TtsCustomLexicon::Map entries = lexiconEntries();
    return entries;
}

// Words looked up as written, in upper case (the lower-case map) and with
// punctuation (the normalised map), in equal parts.
std::vector<std::string> lookupWords() {
    std::vector<std::string> words;
    for (const auto& [word, phonemes] : sharedEntries()) {
        std::string upper = word;
        for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        words.push_back(words.size() % 3 == 0 ? word : words.size() % 3 == 1 ? upper : word + "!");
    }
    return words;
}

void BM_LexiconBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(TtsCustomLexicon(sharedEntries()));
}
BENCHMARK(BM_LexiconBuild)->Unit(benchmark::kMillisecond);

void BM_BareHashMapBuild(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(TtsCustomLexicon::Map(sharedEntries()));
}
BENCHMARK(BM_BareHashMapBuild)->Unit(benchmark::kMillisecond);

void BM_LexiconLookup(benchmark::State& state) {
    const TtsCustomLexicon lexicon(sharedEntries());
    const auto words = lookupWords();
    for (auto _ : state) {
        for (const auto& word : words) benchmark::DoNotOptimize(lexicon.phonemes(word));
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_LexiconLookup)->Unit(benchmark::kMillisecond);

void BM_BareHashMapLookup(benchmark::State& state) {
    const TtsCustomLexicon::Map& map = sharedEntries();
    const auto words = lookupWords();
    for (auto _ : state) {
        for (const auto& word : words) {
            const auto found = map.find(word);
            benchmark::DoNotOptimize(found == map.end() ? std::optional<std::vector<std::string>>()
                                                        : std::optional<std::vector<std::string>>(found->second));
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * words.size()));
}
BENCHMARK(BM_BareHashMapLookup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
