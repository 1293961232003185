// The calendar service on a busy calendar: one file of 5,000 events, 300 of
// them recurring series (daily, weekday and counted ones, in three zones), and
// 4,700 single events over ten days around the day of the fetch. Measured: the
// fetch (reading, expanding and mapping today's and tomorrow's events), one
// meeting-state check over its result, and, as the baseline, libical parsing
// the same file and nothing else.
#include <benchmark/benchmark.h>
#include <libical/ical.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "meeting/CalendarService.h"
#include "platform/calendar/IcalEventStore.h"
#include "platform/foundation/ManualScheduler.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr int kSingleEvents = 4'700;
constexpr int kSeries = 300;
const platform::TimePoint kFetchTime = sys_days(2025y / 3 / 10) + 8h;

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
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\nX-WR-CALNAME:Busy\r\n";
    const auto first = kFetchTime - days(5);
    const auto step = duration_cast<seconds>(days(10)) / kSingleEvents;
    for (int i = 0; i < kSingleEvents; ++i) {
        const auto start = first + step * i;
        ics << "BEGIN:VEVENT\r\nUID:single-" << i << "@bench\r\nSUMMARY:Meeting " << i
            << "\r\nDTSTART:" << utcText(start) << "\r\nDTEND:" << utcText(start + 30min) << "\r\n";
        if (i % 3 == 0) ics << "DESCRIPTION:Agenda and notes. Join https://acme.zoom.us/j/" << 1000 + i << "\r\n";
        if (i % 3 == 1) ics << "DESCRIPTION:Dial in https://teams.microsoft.com/l/meetup-join/19%3a" << i << "\r\n";
        if (i % 3 == 2) ics << "LOCATION:Room " << i % 40 << "\r\n";
        ics << "ATTENDEE;CN=Ann:mailto:ann@example.org\r\nATTENDEE:mailto:bob" << i << "@example.org\r\n";
        ics << "END:VEVENT\r\n";
    }
    const char* zones[] = {"Europe/Berlin", "America/New_York", "UTC"};
    for (int i = 0; i < kSeries; ++i) {
        const char* zone = zones[i % 3];
        const char* rule = i % 3 == 0   ? "FREQ=DAILY"
                           : i % 3 == 1 ? "FREQ=WEEKLY;BYDAY=MO,WE,FR"
                                        : "FREQ=DAILY;COUNT=120";
        char start[16];
        std::snprintf(start, sizeof start, "%02d%02d", 7 + i % 10, (i * 5) % 60);
        ics << "BEGIN:VEVENT\r\nUID:series-" << i << "@bench\r\nSUMMARY:Series " << i << "\r\nDTSTART;TZID=" << zone
            << ":20250101T" << start << "00\r\nDURATION:PT25M\r\nRRULE:" << rule << "\r\nEXDATE;TZID=" << zone
            << ":20250203T" << start << "00\r\n"
            << "DESCRIPTION:https://meet.google.com/abc-defg-hij\r\nATTENDEE;CN=Team:mailto:team@example.org\r\n"
            << "END:VEVENT\r\n";
    }
    ics << "END:VCALENDAR\r\n";
    return std::move(ics).str();
}

struct BenchCalendar {
    fs::path folder;
    fs::path file;
    std::string text;
};

BenchCalendar& benchCalendar() {
    static BenchCalendar calendar = [] {
        BenchCalendar made;
        made.folder = fs::temp_directory_path() / ("rilo-bench-calendar-" + std::to_string(::getpid()));
        fs::create_directories(made.folder);
        made.file = made.folder / "busy.ics";
        made.text = busyCalendar();
        std::ofstream(made.file, std::ios::binary) << made.text;
        return made;
    }();
    return calendar;
}

void quiet(platform::LogLevel, const std::string&) {}

std::unique_ptr<rilo::CalendarService> grantedService(platform::ManualScheduler& scheduler) {
    scheduler.manualClock().set(kFetchTime);
    auto service = std::make_unique<rilo::CalendarService>(
        std::make_unique<platform::IcalEventStore>(std::vector<fs::path>{benchCalendar().file}, quiet), scheduler,
        quiet);
    service->hasAccess = true;
    return service;
}

void BM_LibicalParseOnly(benchmark::State& state) {
    const auto& text = benchCalendar().text;
    for (auto _ : state) {
        icalcomponent* root = icalparser_parse_string(text.c_str());
        benchmark::DoNotOptimize(root);
        icalcomponent_free(root);
    }
}
BENCHMARK(BM_LibicalParseOnly)->Unit(benchmark::kMillisecond);

void BM_FetchAndMap(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    auto service = grantedService(scheduler);
    for (auto _ : state) service->refreshEvents();
    state.counters["events"] = static_cast<double>(service->todayEvents.get().size());
}
BENCHMARK(BM_FetchAndMap)->Unit(benchmark::kMillisecond);

void BM_MeetingStateCheck(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    auto service = grantedService(scheduler);
    if (!service->requestAccess()) state.SkipWithError("no access to the bench calendar");
    // Each 30 s step of virtual time runs exactly one check.
    for (auto _ : state) scheduler.advance(seconds(30));
    state.counters["events"] = static_cast<double>(service->todayEvents.get().size());
}
BENCHMARK(BM_MeetingStateCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    fs::remove_all(benchCalendar().folder, ignored);
    return 0;
}
