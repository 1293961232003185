// What refusing deep nesting while reading costs: the depth-limited reader
// that every outside document goes through, beside the library's plain
// reader as the baseline, on a hub listing of 2,000 files (about 300 KB) and
// on a sign-in answer.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "platform/foundation/BoundedJson.h"

namespace {

std::string hubListing() {
    nlohmann::json listing = nlohmann::json::array();
    for (int i = 0; i < 2000; ++i)
        listing.push_back({{"type", "file"},
                           {"oid", "a9993e364706816aba3e25717850c26c9cd0d89d"},
                           {"size", 1024 * i},
                           {"path", "Model.mlmodelc/weights/part-" + std::to_string(i) + ".bin"},
                           {"lfs", {{"oid", std::string(64, 'f')}, {"size", 1024 * i}, {"pointerSize", 134}}}});
    return listing.dump();
}

const std::string signInAnswer =
    R"({"token":"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ1MSJ9.c2lnbmF0dXJl","refreshToken":"r-0123456789abcdef",)"
    R"("expiresAt":1767225600.5,"user":{"id":"u1","email":"ada@example.com","fullName":"Ada Lovelace"}})";

void run(benchmark::State& state, const std::string& text, bool bounded) {
    for (auto _ : state) {
        auto value = bounded ? platform::parseJson(text) : nlohmann::json::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ListingLibraryReader(benchmark::State& state) {
    static const std::string text = hubListing();
    run(state, text, false);
}
void BM_ListingBoundedReader(benchmark::State& state) {
    static const std::string text = hubListing();
    run(state, text, true);
}
void BM_AnswerLibraryReader(benchmark::State& state) {
    run(state, signInAnswer, false);
}
void BM_AnswerBoundedReader(benchmark::State& state) {
    run(state, signInAnswer, true);
}

}  // namespace

BENCHMARK(BM_ListingLibraryReader);
BENCHMARK(BM_ListingBoundedReader);
BENCHMARK(BM_AnswerLibraryReader);
BENCHMARK(BM_AnswerBoundedReader);
BENCHMARK_MAIN();
