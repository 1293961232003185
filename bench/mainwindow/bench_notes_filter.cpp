// The notes page's search at one keystroke: filtering 2,000 notes by title
// with full Unicode lower-casing of both sides, beside a bare loop that
// lower-cases the same titles and looks for the query without building the
// filtered list, and beside the same loop over titles lower-cased in advance
// (the floor a cache could reach).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "RiloApp/main/NotesModel.h"
#include "core/UnicodeText.h"

using namespace rilo;

namespace {

constexpr int noteCount = 2000;

std::vector<NoteItem> sampleNotes() {
    const std::vector<std::string> subjects{"Design review",  "Weekly Standup",   "Quarterly planning", "Retro",
                                            "Kundengespräch", "Réunion d'équipe", "Hiring sync",        "1:1 with Ada"};
    std::vector<NoteItem> notes;
    notes.reserve(noteCount);
    for (int i = 0; i < noteCount; ++i) {
        const auto& subject = subjects[static_cast<std::size_t>(i) % subjects.size()];
        notes.push_back({"note-" + std::to_string(i), subject + " #" + std::to_string(i), "Grace Hopper", ""});
    }
    return notes;
}

const std::string query = "PLAN";

void BM_NotesMatching(benchmark::State& state) {
    const auto notes = sampleNotes();
    std::size_t shown = 0;
    for (auto _ : state) {
        auto matching = notesMatching(notes, query);
        shown = matching.size();
        benchmark::DoNotOptimize(matching);
    }
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_NotesMatching)->Unit(benchmark::kMicrosecond);

void BM_BareLowercasedSubstringLoop(benchmark::State& state) {
    const auto notes = sampleNotes();
    std::size_t shown = 0;
    for (auto _ : state) {
        const std::string needle = unicode_text::lowercased(query);
        shown = 0;
        for (const auto& note : notes)
            if (unicode_text::lowercased(note.title).find(needle) != std::string::npos) ++shown;
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_BareLowercasedSubstringLoop)->Unit(benchmark::kMicrosecond);

void BM_PrelowercasedSubstringLoop(benchmark::State& state) {
    std::vector<std::string> titles;
    for (const auto& note : sampleNotes()) titles.push_back(unicode_text::lowercased(note.title));
    std::size_t shown = 0;
    for (auto _ : state) {
        const std::string needle = unicode_text::lowercased(query);
        shown = 0;
        for (const auto& title : titles)
            if (title.find(needle) != std::string::npos) ++shown;
        benchmark::DoNotOptimize(shown);
    }
    state.counters["shown"] = static_cast<double>(shown);
}
BENCHMARK(BM_PrelowercasedSubstringLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
