// The desktop's calendar service on a busy calendar: 5,000 events (4,700
// single ones over ten days around the day of the fetch, 300 recurring series
// in three zones) imported into a calendar of the service, fetched for today
// and tomorrow through the service's store, beside the file reader on the same
// events in one .ics file; and the change check the calendar service makes
// every 30 s. Needs the service on the session bus:
//   dbus-run-session -- scripts/lib/with-test-services build/bench/calendar/bench_calendar_service
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "BusyCalendar.h"
#include "platform/calendar/EdsEventStore.h"
#include "platform/calendar/IcalEventStore.h"
#include "tests/platform/calendar/ServiceCalendar.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const platform::TimePoint kDay = sys_days(2025y / 3 / 10);

void quiet(platform::LogLevel, const std::string&) {}

struct Bench {
    std::string text = bench::busyCalendar(kDay + 8h);
    fs::path file = fs::temp_directory_path() / ("wrenly-bench-service-" + std::to_string(::getpid()) + ".ics");
    std::unique_ptr<servicetest::ServiceCalendar> calendar;
    Bench() {
        std::ofstream(file, std::ios::binary) << text;
        calendar = std::make_unique<servicetest::ServiceCalendar>("Busy (bench)");
        calendar->import(text);
    }
    ~Bench() { fs::remove(file); }
};

Bench& bench() {
    static Bench made;
    return made;
}

void BM_FetchThroughTheService(benchmark::State& state) {
    bench();
    const platform::EdsEventStore store(quiet);
    std::size_t events = 0;
    for (auto _ : state) events = store.events(kDay, kDay + days(2)).size();
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_FetchThroughTheService)->Unit(benchmark::kMillisecond);

void BM_FetchFromTheFile(benchmark::State& state) {
    const platform::IcalEventStore store({bench().file}, quiet);
    std::size_t events = 0;
    for (auto _ : state) events = store.events(kDay, kDay + days(2)).size();
    state.counters["events"] = static_cast<double>(events);
}
BENCHMARK(BM_FetchFromTheFile)->Unit(benchmark::kMillisecond);

void BM_ChangeStampOfTheService(benchmark::State& state) {
    bench();
    const platform::EdsEventStore store(quiet);
    for (auto _ : state) benchmark::DoNotOptimize(store.changeStamp());
}
BENCHMARK(BM_ChangeStampOfTheService)->Unit(benchmark::kMicrosecond);

// A store's first answer: connecting to the service and its calendars, as
// the first fetch after start-up does.
void BM_FirstFetchThroughTheService(benchmark::State& state) {
    bench();
    for (auto _ : state) {
        const platform::EdsEventStore store(quiet);
        benchmark::DoNotOptimize(store.events(kDay, kDay + days(2)));
    }
}
BENCHMARK(BM_FirstFetchThroughTheService)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
