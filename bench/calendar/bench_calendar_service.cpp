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

#include "platform/calendar/EdsEventStore.h"
#include "platform/calendar/IcalEventStore.h"
#include "tests/platform/calendar/ServiceCalendar.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int kSingleEvents = 4'700;
constexpr int kSeries = 300;
const platform::TimePoint kDay = sys_days(2025y / 3 / 10);

std::string utcText(platform::TimePoint time) {
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

std::string busyCalendar() {
    std::ostringstream ics;
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\n";
    const auto first = kDay + 8h - days(5);
    const auto step = duration_cast<seconds>(days(10)) / kSingleEvents;
    for (int i = 0; i < kSingleEvents; ++i) {
        const auto start = first + step * i;
        ics << "BEGIN:VEVENT\r\nUID:single-" << i << "@bench\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Meeting " << i
            << "\r\nDTSTART:" << utcText(start) << "\r\nDTEND:" << utcText(start + 30min) << "\r\n"
            << "DESCRIPTION:Agenda and notes. Join https://acme.zoom.us/j/" << 1000 + i << "\r\n"
            << "ATTENDEE;CN=Ann:mailto:ann@example.org\r\nATTENDEE:mailto:bob" << i << "@example.org\r\n"
            << "END:VEVENT\r\n";
    }
    const char* zones[] = {"Europe/Berlin", "America/New_York", "UTC"};
    for (int i = 0; i < kSeries; ++i) {
        const char* zone = zones[i % 3];
        const char* rule = i % 3 == 0   ? "FREQ=DAILY"
                           : i % 3 == 1 ? "FREQ=WEEKLY;BYDAY=MO,WE,FR"
                                        : "FREQ=DAILY;COUNT=120";
        char start[16];
        std::snprintf(start, sizeof start, "%02d%02d", 7 + i % 10, (i * 5) % 60);
        ics << "BEGIN:VEVENT\r\nUID:series-" << i << "@bench\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Series " << i
            << "\r\nDTSTART;TZID=" << zone << ":20250101T" << start << "00\r\nDURATION:PT25M\r\nRRULE:" << rule
            << "\r\nATTENDEE;CN=Team:mailto:team@example.org\r\nEND:VEVENT\r\n";
    }
    ics << "END:VCALENDAR\r\n";
    return std::move(ics).str();
}

void quiet(platform::LogLevel, const std::string&) {}

struct Bench {
    std::string text = busyCalendar();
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
