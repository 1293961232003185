// What decoding CTC output costs. Loading a generated 50 MB ARPA file is set
// against a bare loop that reads the same file in 64 KiB chunks and splits
// its lines (counter x_bare_read: how many times slower the load is), with
// the peak resident memory each adds (VmHWM, reset before each run). The beam
// search runs over 1,000 peaked frames of V = 1025 that spell words the
// language model knows, with beam 8 and 10 candidates, with and without the
// model, against greedy decoding of the same frames (frames per second, and
// x_greedy: how many times slower).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Sonavex/vocabulary/ARPALanguageModel.h"
#include "Sonavex/vocabulary/CtcDecoding.h"
#include "bench/support/ProcessMemory.h"
#include "platform/foundation/Paths.h"

namespace {

using sonavex::ARPALanguageModel;
using Frames = std::vector<std::vector<float>>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kArpaBytes = 50u << 20;
constexpr int kUnigrams = 100'000;
constexpr int kFrames = 1000;
constexpr int kSize = 1025;  // 1024 pieces and the blank
constexpr int kBlank = 1024;
constexpr int kBeamWidth = 8;
constexpr int kCandidates = 10;
const std::string kMark = "\u2581";

using benchsupport::statusMiB;

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::string word(std::uint32_t index) {
    std::string text;
    do {
        text += static_cast<char>('a' + index % 26);
        index /= 26;
    } while (index > 0);
    return text;
}

// A \data\ header, 100,000 unigrams with back-offs, then bigrams up to 50 MB.
const platform::TemporaryFile& arpaFile() {
    static const platform::TemporaryFile file = [] {
        platform::TemporaryFile made("ctc-bench-", ".arpa");
        made.close();
        std::ofstream out(made.path(), std::ios::binary);
        std::mt19937 random(5);
        std::uniform_int_distribution<std::uint32_t> pick(0, kUnigrams - 1);
        std::uniform_real_distribution<float> logProb(-6.0f, -0.1f);
        out << "\\data\\\nngram 1=" << kUnigrams << "\nngram 2=many\n\n\\1-grams:\n";
        for (int i = 0; i < kUnigrams; ++i)
            out << logProb(random) << '\t' << word(i) << '\t' << logProb(random) << '\n';
        out << "\n\\2-grams:\n";
        while (static_cast<std::size_t>(out.tellp()) < kArpaBytes)
            out << logProb(random) << '\t' << word(pick(random)) << ' ' << word(pick(random)) << '\n';
        out << "\n\\end\\\n";
        return made;
    }();
    return file;
}

// The least any loader must do: read 64 KiB chunks and find the lines.
std::size_t bareChunkedLineSplit(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::vector<char> chunk(65536);
    std::string pending;
    std::size_t lines = 0, bytes = 0;
    for (ssize_t count; (count = ::read(descriptor, chunk.data(), chunk.size())) > 0;) {
        pending.append(chunk.data(), static_cast<std::size_t>(count));
        std::size_t start = 0;
        for (std::size_t feed; (feed = pending.find('\n', start)) != std::string::npos; start = feed + 1) {
            ++lines;
            bytes += feed - start;
        }
        pending.erase(0, start);
    }
    ::close(descriptor);
    benchmark::DoNotOptimize(bytes);
    return lines + (pending.empty() ? 0 : 1);
}

template <class Action>
double secondsPerCall(Action&& action, double atLeastSeconds = 0.5) {
    int calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        action();
        ++calls;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < atLeastSeconds);
    return elapsed / calls;
}

void reportFile(benchmark::State& state, double secondsPerIteration) {
    const double megabytes = static_cast<double>(std::filesystem::file_size(arpaFile().path())) / 1e6;
    state.counters["MB_per_s"] = megabytes / secondsPerIteration;
    state.counters["file_MB"] = megabytes;
}

void BM_LoadArpaFile(benchmark::State& state) {
    const auto& path = arpaFile().path();  // written before timing starts
    const double bareSeconds = secondsPerCall([&] { bareChunkedLineSplit(path); });
    double seconds = 0, peakGrowth = 0, modelResident = 0;
    for (auto _ : state) {
        ::malloc_trim(0);  // so that each load's growth shows, not the last one's freed heap
        resetPeak();
        const double before = statusMiB("VmRSS");
        const auto start = Clock::now();
        {
            const ARPALanguageModel model = ARPALanguageModel::load(path);
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            modelResident = statusMiB("VmRSS") - before;
            peakGrowth = statusMiB("VmHWM") - before;
            benchmark::DoNotOptimize(model.bigrams.size());
        }
    }
    const double perIteration = seconds / static_cast<double>(state.iterations());
    reportFile(state, perIteration);
    state.counters["x_bare_read"] = perIteration / bareSeconds;
    state.counters["peak_growth_MiB"] = peakGrowth;
    state.counters["model_resident_MiB"] = modelResident;
}
BENCHMARK(BM_LoadArpaFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BareChunkedLineSplit(benchmark::State& state) {
    const auto& path = arpaFile().path();
    double seconds = 0, peakGrowth = 0;
    for (auto _ : state) {
        resetPeak();
        const double before = statusMiB("VmRSS");
        const auto start = Clock::now();
        benchmark::DoNotOptimize(bareChunkedLineSplit(path));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        peakGrowth = statusMiB("VmHWM") - before;
    }
    reportFile(state, seconds / static_cast<double>(state.iterations()));
    state.counters["peak_growth_MiB"] = peakGrowth;
}
BENCHMARK(BM_BareChunkedLineSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

// The model's own maps filled with the file's entries, parsed beforehand:
// most of what loading costs is building these maps.
void BM_ModelMapInsertsAlone(benchmark::State& state) {
    struct Parsed {
        std::string previous, word;
        float logProb = 0, backoff = 0;
    };
    std::vector<Parsed> unigrams, bigrams;
    {
        std::ifstream in(arpaFile().path());
        std::string line;
        int section = 0;
        while (std::getline(in, line)) {
            if (line == "\\1-grams:") section = 1;
            if (line == "\\2-grams:") section = 2;
            std::istringstream fields(line);
            Parsed entry;
            if (section == 1 && fields >> entry.logProb >> entry.word >> entry.backoff) unigrams.push_back(entry);
            if (section == 2 && fields >> entry.logProb >> entry.previous >> entry.word) bigrams.push_back(entry);
        }
    }
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        {
            ARPALanguageModel model;
            for (const Parsed& entry : unigrams)
                model.unigrams.insert_or_assign(entry.word, ARPALanguageModel::Entry{entry.logProb, entry.backoff});
            for (const Parsed& entry : bigrams) {
                auto row = model.bigrams.find(entry.previous);
                if (row == model.bigrams.end())
                    row = model.bigrams.emplace(entry.previous, ARPALanguageModel::WordMap<ARPALanguageModel::Entry>{})
                              .first;
                row->second.insert_or_assign(entry.word, ARPALanguageModel::Entry{entry.logProb, 0});
            }
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
            benchmark::DoNotOptimize(model.bigrams.size());
        }
    }
    state.counters["entries"] = static_cast<double>(unigrams.size() + bigrams.size());
    reportFile(state, seconds / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_ModelMapInsertsAlone)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// A third of the pieces start a word; the rest continue one.
const std::map<int, std::string>& vocabulary() {
    static const std::map<int, std::string> pieces = [] {
        std::map<int, std::string> made;
        for (int id = 0; id < kBlank; ++id)
            made[id] = (id % 3 == 0 ? kMark : "") + word(static_cast<std::uint32_t>(id));
        return made;
    }();
    return pieces;
}

// What the frames say: words of a word-start piece and up to two
// continuation pieces, drawn from a pool of 2,000 words that the language
// model knows.
struct Script {
    std::vector<std::vector<int>> pool;
    std::vector<int> spoken;  // indices into the pool
};

std::string textOf(const std::vector<int>& pieces) {
    std::string text;
    for (const int id : pieces) text += word(static_cast<std::uint32_t>(id));
    return text;
}

const Script& script() {
    static const Script made = [] {
        std::mt19937 random(9);
        std::uniform_int_distribution<int> start(0, kBlank / 3 - 1), piece(0, kBlank - 2), extra(0, 2);
        Script out;
        for (int w = 0; w < 2000; ++w) {
            std::vector<int> pieces = {3 * start(random)};
            for (int n = extra(random); n > 0; --n) {
                int next = piece(random);
                if (next % 3 == 0) ++next;
                pieces.push_back(next);
            }
            out.pool.push_back(pieces);
        }
        std::uniform_int_distribution<int> pick(0, 1999);
        for (int w = 0; w < 400; ++w) out.spoken.push_back(pick(random));
        return out;
    }();
    return made;
}

// The strongest token of each frame: each spoken piece, then one or two
// blanks, cut at 1,000 frames.
const std::vector<int>& strongestTokens() {
    static const std::vector<int> made = [] {
        std::vector<int> strongest;
        std::mt19937 random(11);
        std::uniform_int_distribution<int> blanks(1, 2);
        for (const int w : script().spoken)
            for (const int id : script().pool[static_cast<std::size_t>(w)]) {
                strongest.push_back(id);
                for (int n = blanks(random); n > 0; --n) strongest.push_back(kBlank);
            }
        strongest.resize(kFrames, kBlank);
        return strongest;
    }();
    return made;
}

// Peaked like real CTC output: the strongest token well above a spread of
// weak ones.
const Frames& frames() {
    static const Frames made = [] {
        std::mt19937 random(13);
        std::normal_distribution<float> noise(0.0f, 1.0f);
        Frames out;
        for (const int id : strongestTokens()) {
            std::vector<float> logits(kSize);
            for (float& value : logits) value = noise(random);
            logits[static_cast<std::size_t>(id)] += 8.0f;
            double sum = 0;
            for (const float value : logits) sum += std::exp(static_cast<double>(value));
            for (float& value : logits) value -= static_cast<float>(std::log(sum));
            out.push_back(std::move(logits));
        }
        return out;
    }();
    return made;
}

// Unigrams for every word of the pool and bigrams for the spoken pairs.
const ARPALanguageModel& languageModel() {
    static const ARPALanguageModel model = [] {
        ARPALanguageModel made;
        for (std::size_t w = 0; w < script().pool.size(); ++w)
            made.unigrams[textOf(script().pool[w])] = {-3.0f - static_cast<float>(w % 7) * 0.25f, -0.5f};
        const auto& spoken = script().spoken;
        for (std::size_t i = 1; i < spoken.size(); ++i)
            made.bigrams[textOf(script().pool[static_cast<std::size_t>(spoken[i - 1])])]
                        [textOf(script().pool[static_cast<std::size_t>(spoken[i])])] = {-1.0f, 0.0f};
        return made;
    }();
    return model;
}

double greedySeconds() {
    static const double seconds =
        secondsPerCall([] { benchmark::DoNotOptimize(sonavex::ctcGreedyDecode(frames(), vocabulary(), kBlank)); });
    return seconds;
}

void reportFrames(benchmark::State& state, double seconds) {
    const double perIteration = seconds / static_cast<double>(state.iterations());
    state.counters["frames_per_s"] = kFrames / perIteration;
    state.counters["x_greedy"] = perIteration / greedySeconds();
}

// The frames must spell the script, or the timings describe something else.
void checkDecodedText() {
    static const bool checked = [] {
        std::vector<int> spoken;
        for (const int id : strongestTokens())
            if (id != kBlank) spoken.push_back(id);
        const std::string expected = sonavex::decodeCtcTokenIds(spoken, vocabulary());
        const std::string greedy = sonavex::ctcGreedyDecode(frames(), vocabulary(), kBlank);
        const std::string beam = sonavex::ctcBeamSearch(frames(), vocabulary(), &languageModel(), kBeamWidth, 0.5f,
                                                        1.0f, kBlank, kCandidates);
        if (greedy != expected || beam != expected) {
            std::cerr << "decoded text differs from the script\n";
            std::abort();
        }
        return true;
    }();
    benchmark::DoNotOptimize(checked);
}

void runBeamSearch(benchmark::State& state, const ARPALanguageModel* lm) {
    checkDecodedText();
    const Frames& input = frames();
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(
            sonavex::ctcBeamSearch(input, vocabulary(), lm, kBeamWidth, 0.5f, 1.0f, kBlank, kCandidates));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    reportFrames(state, seconds);
}

void BM_BeamSearchWithoutLanguageModel(benchmark::State& state) {
    runBeamSearch(state, nullptr);
}
BENCHMARK(BM_BeamSearchWithoutLanguageModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BeamSearchWithLanguageModel(benchmark::State& state) {
    runBeamSearch(state, &languageModel());
}
BENCHMARK(BM_BeamSearchWithLanguageModel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GreedyDecode(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        benchmark::DoNotOptimize(sonavex::ctcGreedyDecode(frames(), vocabulary(), kBlank));
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    reportFrames(state, seconds);
}
BENCHMARK(BM_GreedyDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
