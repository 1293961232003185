// The Kokoro lexicon load over a file of realistic size (150,000 words),
// beside a bare JSON parse of the same bytes, with the resident memory the
// loaded lexicon adds; and the array pool's rent and recycle beside making
// a new array of the same shape.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavex/tts/kokoro/LexiconCache.h"
#include "Sonavex/tts/kokoro/MultiArrayPool.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string>& phonemeTokens() {
    static const std::vector<std::string> tokens = {
        "a", "b", "d", "e", "f", "h", "i", "j", "k", "l", "m", "n", "o", "p", "r", "s", "t", "u",
        "v", "w", "z", "ɑ", "ɐ", "ɒ", "æ", "β", "ɔ", "ɕ", "ç", "ɖ", "ð", "ʤ", "ə", "ɚ", "ɛ", "ɜ",
        "ɟ", "ɡ", "ɥ", "ɨ", "ɪ", "ʝ", "ɯ", "ɰ", "ŋ", "ɳ", "ɲ", "ɴ", "ø", "ɸ", "θ", "œ", "ɹ", "ɾ",
        "ɻ", "ʁ", "ɽ", "ʂ", "ʃ", "ʈ", "ʧ", "ʊ", "ʋ", "ʌ", "ɣ", "ɤ", "χ", "ʎ", "ʒ", "ʔ", "ˈ", "ˌ"};
    return tokens;
}

// 150,000 lower-case words and 8,000 case-sensitive ones, 4 to 10 letters
// long with as many phoneme tokens: the size of the real lexicon file.
struct LexiconFixture {
    fs::path folder;
    std::string bytes;
    sonavex::KokoroSynthesizer::LexiconCache::TokenSet allowed;

    LexiconFixture() {
        folder = fs::temp_directory_path() / ("bench-kokoro-lexicon-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        std::mt19937 generator(7);
        const auto& tokens = phonemeTokens();
        const auto entries = [&](int count, bool capitalised) {
            nlohmann::json object = nlohmann::json::object();
            for (int i = 0; i < count; ++i) {
                const int length = 4 + static_cast<int>(generator() % 7);
                std::string word;
                for (int c = 0; c < length; ++c) word += static_cast<char>('a' + generator() % 26);
                if (capitalised) word[0] = static_cast<char>(word[0] - 'a' + 'A');
                word += std::to_string(i);
                nlohmann::json list = nlohmann::json::array();
                for (int t = 0; t < length; ++t) list.push_back(tokens[generator() % tokens.size()]);
                object[word] = std::move(list);
            }
            return object;
        };
        nlohmann::json document = {{"lower", entries(150000, false)}, {"caseSensitive", entries(8000, true)}};
        bytes = document.dump();
        std::ofstream(folder / "us_lexicon_cache.json", std::ios::binary) << bytes;
        // The vocabulary knows all but the last four tokens, so filtering has work to do.
        allowed.insert(tokens.begin(), tokens.end() - 4);
    }
    ~LexiconFixture() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

LexiconFixture& lexiconFixture() {
    static LexiconFixture fixture;
    return fixture;
}

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory that `hold` keeps after returning, with the allocator's
// free memory handed back first so that earlier iterations do not hide it.
template <class Hold>
double residentMegabytesHeldBy(Hold hold) {
    ::malloc_trim(0);
    const double before = residentMegabytes();
    auto held = hold();
    ::malloc_trim(0);
    const double added = residentMegabytes() - before;
    benchmark::DoNotOptimize(held);
    return added;
}

void BM_LexiconLoad150kWords(benchmark::State& state) {
    auto& fixture = lexiconFixture();
    for (auto _ : state) {
        sonavex::KokoroSynthesizer::LexiconCache cache;
        cache.ensureLoaded(fixture.folder, fixture.allowed);
        benchmark::DoNotOptimize(cache);
    }
    state.counters["resident_MiB_held"] = residentMegabytesHeldBy([&] {
        auto cache = std::make_unique<sonavex::KokoroSynthesizer::LexiconCache>();
        cache->ensureLoaded(fixture.folder, fixture.allowed);
        return cache;
    });
    state.counters["file_MiB"] = static_cast<double>(fixture.bytes.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_LexiconLoad150kWords)->Unit(benchmark::kMillisecond)->Iterations(5);

// Baseline: the JSON parse alone, from the bytes already in memory.
void BM_LexiconBareParse150kWords(benchmark::State& state) {
    auto& fixture = lexiconFixture();
    for (auto _ : state) {
        auto document = nlohmann::json::parse(fixture.bytes);
        benchmark::DoNotOptimize(document);
    }
    state.counters["resident_MiB_held"] =
        residentMegabytesHeldBy([&] { return std::make_unique<nlohmann::json>(nlohmann::json::parse(fixture.bytes)); });
}
BENCHMARK(BM_LexiconBareParse150kWords)->Unit(benchmark::kMillisecond)->Iterations(5);

const std::vector<std::int64_t> noiseShape{1, 120000, 9};
const std::vector<std::int64_t> idsShape{1, 510};

void BM_PoolRentRecycle(benchmark::State& state, std::vector<std::int64_t> shape, platform::MLMultiArrayDataType type) {
    sonavex::KokoroSynthesizer::MultiArrayPool pool;
    pool.preallocate(shape, type, 1);
    for (auto _ : state) {
        auto array = pool.rent(shape, type);
        benchmark::DoNotOptimize(array.dataPointer());
        pool.recycle(array);
    }
}
BENCHMARK_CAPTURE(BM_PoolRentRecycle, ids_1x510_int32, idsShape, platform::MLMultiArrayDataType::int32);
BENCHMARK_CAPTURE(BM_PoolRentRecycle, noise_1x120000x9_float16, noiseShape, platform::MLMultiArrayDataType::float16);

// Baseline: a new array of the same shape each time.
void BM_NewArray(benchmark::State& state, std::vector<std::int64_t> shape, platform::MLMultiArrayDataType type) {
    for (auto _ : state) {
        platform::MLMultiArray array(shape, type);
        benchmark::DoNotOptimize(array.dataPointer());
    }
}
BENCHMARK_CAPTURE(BM_NewArray, ids_1x510_int32, idsShape, platform::MLMultiArrayDataType::int32);
BENCHMARK_CAPTURE(BM_NewArray, noise_1x120000x9_float16, noiseShape, platform::MLMultiArrayDataType::float16);

}  // namespace

BENCHMARK_MAIN();
