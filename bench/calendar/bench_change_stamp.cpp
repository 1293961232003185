// What the file store's change stamp costs beside the fetch it spares: a
// folder of 20,000 one-event files, as a synchronising calendar keeps them,
// each with its own copy of an ordinary daylight-saving zone. The service
// looks at the stamp every 30 s on its worker and fetches only when it moves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/calendar/IcalEventStore.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int kFiles = 20'000;

const char* kBerlin =
    "BEGIN:VTIMEZONE\r\nTZID:Europe/Berlin\r\n"
    "BEGIN:DAYLIGHT\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nTZNAME:CEST\r\nDTSTART:19700329T020000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\nEND:DAYLIGHT\r\n"
    "BEGIN:STANDARD\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\nTZNAME:CET\r\nDTSTART:19701025T030000\r\n"
    "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// Made once per run in the temporary folder and removed at exit.
const fs::path& bigFolder() {
    static const struct Folder {
        fs::path path = fs::temp_directory_path() / ("wrenly-bench-stamp-" + std::to_string(::getpid()));
        Folder() {
            for (int i = 0; i < kFiles; ++i) {
                const auto sub = path / ("batch-" + std::to_string(i / 1000));
                fs::create_directories(sub);
                // Past events, then 20 coming ones on the day of the fetch.
                const bool coming = i >= kFiles - 20;
                const int day = coming ? 10 : 1 + i % 28;
                const char* month = coming ? "03" : "01";
                char start[32];
                std::snprintf(start, sizeof start, "2025%s%02dT%02d0000", month, day, 8 + i % 10);
                std::ofstream(sub / ("event-" + std::to_string(i) + ".ics"), std::ios::binary)
                    << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\n"
                    << kBerlin << "BEGIN:VEVENT\r\nUID:event-" << i << "@bench\r\nSUMMARY:Meeting " << i
                    << "\r\nDTSTART;TZID=Europe/Berlin:" << start << "\r\nDURATION:PT30M\r\nEND:VEVENT\r\n"
                    << "END:VCALENDAR\r\n";
            }
        }
        ~Folder() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } folder;
    return folder.path;
}

void quiet(platform::LogLevel, const std::string&) {}

void BM_ChangeStamp_20000Files(benchmark::State& state) {
    const platform::IcalEventStore store({bigFolder()}, quiet);
    for (auto _ : state) benchmark::DoNotOptimize(store.changeStamp());
}
BENCHMARK(BM_ChangeStamp_20000Files)->Unit(benchmark::kMillisecond);

void BM_Fetch_20000Files(benchmark::State& state) {
    const platform::IcalEventStore store({bigFolder()}, quiet);
    const platform::TimePoint start = sys_days(2025y / 3 / 9) + 23h;
    std::size_t events = 0;
    for (auto _ : state) events = store.events(start, start + days(2)).size();
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_Fetch_20000Files)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
