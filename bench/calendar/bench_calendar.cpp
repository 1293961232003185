// The calendar service on a busy calendar: one file of 5,000 events, 300 of
// them recurring series (daily, weekday and counted ones, in three zones), and
// 4,700 single events over ten days around the day of the fetch. Measured: the
// fetch (reading, expanding and mapping today's and tomorrow's events), one
// meeting-state check over its result, and, as the baseline, libical parsing
// the same file and nothing else. The same for a folder of 10,000 ordinary
// events, one file each (as a synchronised calendar's cache keeps them), and
// the fetch of the worst file the reader still reads: just under its size
// limit, full of series that each run into one of its caps. And for time
// zones: a folder of 1,000 invitations that each carry their zone's rules
// from 1601, a file of zones that each sit at the zone limits, and a file of
// as many calendars as fit, with as many zones as a file may hold written
// beside them, which every one of those calendars may convert its times with.
#include <benchmark/benchmark.h>
#include <libical/ical.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "BusyCalendar.h"
#include "core/TaskRunner.h"
#include "meeting/CalendarService.h"
#include "platform/calendar/IcalEventStore.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/platform/calendar/SynchronisedFolder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using bench::busyCalendar;
using platform::utcStamp;

const platform::TimePoint kFetchTime = sys_days(2025y / 3 / 10) + 8h;

// 10,000 single events over ten days, each a calendar of its own.
std::vector<std::string> ordinaryEvents() {
    constexpr int kEvents = 10'000;
    std::vector<std::string> texts;
    const auto first = kFetchTime - days(5);
    const auto step = duration_cast<seconds>(days(10)) / kEvents;
    for (int i = 0; i < kEvents; ++i) {
        const auto start = first + step * i;
        std::ostringstream ics;
        ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\nBEGIN:VEVENT\r\nUID:event-" << i
            << "@bench\r\nSUMMARY:Meeting " << i << "\r\nDTSTART:" << utcStamp(start)
            << "\r\nDTEND:" << utcStamp(start + 45min) << "\r\nDESCRIPTION:Join https://acme.zoom.us/j/" << 5000 + i
            << "\r\nATTENDEE;CN=Ann:mailto:ann@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        texts.push_back(std::move(ics).str());
    }
    return texts;
}

// Just under the reader's 16 MiB: series that each reach one of its caps
// (counted weekday rules from 1900 that need more steps than allowed, rules
// every second with a long description, impossible rules, long date lists),
// and single events for the rest.
std::string worstCalendar() {
    constexpr std::size_t kLimit = 16 * 1024 * 1024 - 64 * 1024;  // room for the last event
    std::ostringstream ics;
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\n";
    const std::string description = "DESCRIPTION:" + std::string(8'000, 'x') + "\r\n";
    std::string rdates = "RDATE:20250310T100000Z";
    for (int i = 0; i < 999; ++i) {
        char date[24];
        std::snprintf(date, sizeof date, ",20250310T10%02d%02dZ", i / 60, i % 60);
        rdates += date;
    }
    rdates += "\r\n";
    for (int i = 0; static_cast<std::size_t>(ics.tellp()) < kLimit; ++i) {
        ics << "BEGIN:VEVENT\r\nUID:worst-" << i << "@bench\r\nSUMMARY:Worst " << i << "\r\n";
        switch (i % 5) {
            case 0:
                ics << "DTSTART:19000101T090000Z\r\nDTEND:19000101T091500Z\r\n"
                       "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=1000000\r\n";
                break;
            case 1:
                ics << "DTSTART:20000101T000000Z\r\nDTEND:20000101T000001Z\r\nRRULE:FREQ=SECONDLY\r\n" << description;
                break;
            case 2: ics << "DTSTART:20000101T000000Z\r\nRRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n"; break;
            case 3: ics << "DTSTART:20250301T090000Z\r\nDTEND:20250301T091500Z\r\n" << rdates; break;
            default: ics << "DTSTART:" << utcStamp(kFetchTime + minutes(i)) << "\r\nDURATION:PT30M\r\n"; break;
        }
        ics << "ATTENDEE;CN=Team:mailto:team@example.org\r\nEND:VEVENT\r\n";
    }
    ics << "END:VCALENDAR\r\n";
    return std::move(ics).str();
}

// The same weekly meeting in 1,000 files, each with the zone that Outlook
// writes (rules from 1601), as a folder of exported invitations holds it.
std::vector<std::string> invitationsWithZones() {
    std::vector<std::string> texts;
    for (int i = 0; i < 1'000; ++i) {
        std::ostringstream ics;
        ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\n"
               "BEGIN:VTIMEZONE\r\nTZID:W. Europe Standard Time\r\n"
               "BEGIN:STANDARD\r\nDTSTART:16010101T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
               "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
               "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
               "RRULE:FREQ=YEARLY;INTERVAL=1;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n"
               "BEGIN:VEVENT\r\nUID:invitation-"
            << i << "@bench\r\nSUMMARY:Invitation " << i << "\r\nDTSTART;TZID=W. Europe Standard Time:20250106T"
            << (i % 9 < 2 ? "0" : "") << 8 + i % 9
            << "0000\r\nDURATION:PT45M\r\nRRULE:FREQ=WEEKLY;BYDAY=MO,TU\r\n"
               "ATTENDEE;CN=Ann:mailto:ann@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
        texts.push_back(std::move(ics).str());
    }
    return texts;
}

// Just under the reader's 16 MiB of time zones that each sit at the zone
// limits: as many zones as a file may hold, of as many observances as a zone
// may hold, every one a yearly rule of its own from 1601 that libical would
// follow to today, and an event in each zone.
std::string worstZones() {
    constexpr std::size_t kLimit = 16 * 1024 * 1024 - 64 * 1024;
    std::ostringstream ics;
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\n";
    for (int zone = 0; static_cast<std::size_t>(ics.tellp()) < kLimit; ++zone) {
        ics << "BEGIN:VTIMEZONE\r\nTZID:Zone " << zone << "\r\n";
        for (int observance = 0; observance < 100; ++observance) {
            const int month = 1 + observance % 12;
            const int day = 1 + (zone + observance) % 28;
            char start[32];
            std::snprintf(start, sizeof start, "1601%02d%02dT%02d0000", month, day, observance % 24);
            ics << "BEGIN:STANDARD\r\nDTSTART:" << start << "\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
                << "RRULE:FREQ=YEARLY;COUNT=19;BYMONTH=" << month << ";BYMONTHDAY=" << day << "\r\nEND:STANDARD\r\n";
        }
        ics << "END:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:zone-" << zone << "@bench\r\nDTSTART;TZID=Zone " << zone
            << ":20250310T100000\r\nDURATION:PT30M\r\nATTENDEE;CN=Team:mailto:team@example.org\r\nEND:VEVENT\r\n";
    }
    ics << "END:VCALENDAR\r\n";
    return std::move(ics).str();
}

// Just under the reader's 16 MiB: the most zones a file may hold, each with
// Outlook's rules from 1601, written before the calendars rather than inside
// one, then empty calendars, and a last one with an event in the last zone.
std::string calendarsBesideZones() {
    constexpr std::size_t kLimit = 16 * 1024 * 1024 - 64 * 1024;
    std::ostringstream ics;
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\nEND:VCALENDAR\r\n";
    for (int zone = 0; zone < 100; ++zone)
        ics << "BEGIN:VTIMEZONE\r\nTZID:Zone " << zone << "\r\nBEGIN:STANDARD\r\nDTSTART:16010101T0" << 3 + zone / 60
            << (zone % 60 < 10 ? "0" : "") << zone % 60
            << "00\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
               "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10\r\nEND:STANDARD\r\n"
               "BEGIN:DAYLIGHT\r\nDTSTART:16010101T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
               "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n";
    while (static_cast<std::size_t>(ics.tellp()) < kLimit)
        ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\nEND:VCALENDAR\r\n";
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\nBEGIN:VEVENT\r\nUID:beside@bench\r\n"
           "DTSTART;TZID=Zone 99:20250310T100000\r\nDURATION:PT30M\r\n"
           "ATTENDEE;CN=Team:mailto:team@example.org\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    return std::move(ics).str();
}

struct BenchCalendar {
    fs::path folder;
    fs::path file;
    std::string text;
    fs::path ordinaryFolder;
    std::vector<std::string> ordinaryTexts;
    fs::path worstFile;
    fs::path invitationsFolder;
    fs::path worstZonesFile;
    fs::path calendarsBesideZonesFile;
    fs::path synchronisedFolder;
};

BenchCalendar& benchCalendar() {
    static BenchCalendar calendar = [] {
        BenchCalendar made;
        made.folder = fs::temp_directory_path() / ("rilo-bench-calendar-" + std::to_string(::getpid()));
        fs::create_directories(made.folder);
        made.file = made.folder / "busy.ics";
        made.text = busyCalendar(kFetchTime);
        std::ofstream(made.file, std::ios::binary) << made.text;
        made.ordinaryFolder = made.folder / "ordinary";
        fs::create_directories(made.ordinaryFolder);
        made.ordinaryTexts = ordinaryEvents();
        for (std::size_t i = 0; i < made.ordinaryTexts.size(); ++i)
            std::ofstream(made.ordinaryFolder / ("event-" + std::to_string(i) + ".ics"), std::ios::binary)
                << made.ordinaryTexts[i];
        made.worstFile = made.folder / "worst" / "worst.ics";
        fs::create_directories(made.worstFile.parent_path());
        std::ofstream(made.worstFile, std::ios::binary) << worstCalendar();
        made.invitationsFolder = made.folder / "invitations";
        fs::create_directories(made.invitationsFolder);
        const auto invitations = invitationsWithZones();
        for (std::size_t i = 0; i < invitations.size(); ++i)
            std::ofstream(made.invitationsFolder / ("invitation-" + std::to_string(i) + ".ics"), std::ios::binary)
                << invitations[i];
        made.worstZonesFile = made.folder / "worst-zones" / "zones.ics";
        fs::create_directories(made.worstZonesFile.parent_path());
        std::ofstream(made.worstZonesFile, std::ios::binary) << worstZones();
        made.calendarsBesideZonesFile = made.folder / "beside-zones" / "calendars.ics";
        fs::create_directories(made.calendarsBesideZonesFile.parent_path());
        std::ofstream(made.calendarsBesideZonesFile, std::ios::binary) << calendarsBesideZones();
        made.synchronisedFolder = made.folder / "synchronised";
        ics::writeSynchronisedFolder(made.synchronisedFolder, 20'000, 20, 12'000, kFetchTime);
        return made;
    }();
    return calendar;
}

void quiet(platform::LogLevel, const std::string&) {}

std::unique_ptr<rilo::CalendarService> grantedService(platform::ManualScheduler& scheduler,
                                                      const fs::path& source = benchCalendar().file) {
    scheduler.manualClock().set(kFetchTime);
    auto service = std::make_unique<rilo::CalendarService>(
        std::make_unique<platform::IcalEventStore>(std::vector<fs::path>{source}, quiet), scheduler, quiet);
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

// Runs the service's store jobs only when told to, so that a tick measures
// the main thread's share of it and not the worker's.
class HeldRunner final : public rilo::TaskRunner {
public:
    void run(Job job) override { jobs_.push_back(std::move(job)); }
    void runInOrder(Job job) override { jobs_.push_back(std::move(job)); }
    void runAll() {
        for (; !jobs_.empty(); jobs_.pop_front()) jobs_.front()(stop_.get_token());
    }

private:
    std::deque<Job> jobs_;
    std::stop_source stop_;
};

void BM_MeetingStateCheck(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    scheduler.manualClock().set(kFetchTime);
    auto runner = std::make_unique<HeldRunner>();
    auto* held = runner.get();
    rilo::CalendarService service(
        std::make_unique<platform::IcalEventStore>(std::vector<fs::path>{benchCalendar().file}, quiet), scheduler,
        quiet, std::move(runner));
    service.requestAccess();
    held->runAll();  // the access question
    scheduler.runPending();
    held->runAll();  // the first fetch
    scheduler.runPending();
    if (service.todayEvents.get().empty()) state.SkipWithError("no events from the bench calendar");
    // Each 30 s step of virtual time runs exactly one check; the store's
    // jobs that the ticks start stay with the held runner.
    for (auto _ : state) scheduler.advance(seconds(30));
    state.counters["events"] = static_cast<double>(service.todayEvents.get().size());
}
BENCHMARK(BM_MeetingStateCheck)->Unit(benchmark::kMicrosecond);

void BM_LibicalParseOnly_Folder(benchmark::State& state) {
    const auto& texts = benchCalendar().ordinaryTexts;
    for (auto _ : state) {
        for (const auto& text : texts) {
            icalcomponent* root = icalparser_parse_string(text.c_str());
            benchmark::DoNotOptimize(root);
            icalcomponent_free(root);
        }
    }
}
BENCHMARK(BM_LibicalParseOnly_Folder)->Unit(benchmark::kMillisecond);

void BM_FetchAndMap_Folder(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    auto service = grantedService(scheduler, benchCalendar().ordinaryFolder);
    for (auto _ : state) service->refreshEvents();
    state.counters["events"] = static_cast<double>(service->todayEvents.get().size());
}
BENCHMARK(BM_FetchAndMap_Folder)->Unit(benchmark::kMillisecond);

void BM_FetchAndMap_WorstBounded(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    auto service = grantedService(scheduler, benchCalendar().worstFile);
    for (auto _ : state) service->refreshEvents();
    state.counters["events"] = static_cast<double>(service->todayEvents.get().size());
}
BENCHMARK(BM_FetchAndMap_WorstBounded)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FetchAndMap_InvitationsWithZones(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    auto service = grantedService(scheduler, benchCalendar().invitationsFolder);
    for (auto _ : state) service->refreshEvents();
    state.counters["events"] = static_cast<double>(service->todayEvents.get().size());
}
BENCHMARK(BM_FetchAndMap_InvitationsWithZones)->Unit(benchmark::kMillisecond);

void BM_FetchAndMap_WorstZones(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    auto service = grantedService(scheduler, benchCalendar().worstZonesFile);
    for (auto _ : state) service->refreshEvents();
    state.counters["events"] = static_cast<double>(service->todayEvents.get().size());
}
BENCHMARK(BM_FetchAndMap_WorstZones)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FetchAndMap_CalendarsBesideZones(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    auto service = grantedService(scheduler, benchCalendar().calendarsBesideZonesFile);
    for (auto _ : state) service->refreshEvents();
    state.counters["events"] = static_cast<double>(service->todayEvents.get().size());
}
BENCHMARK(BM_FetchAndMap_CalendarsBesideZones)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FetchAndMap_SynchronisedFolder(benchmark::State& state) {
    platform::ManualScheduler scheduler;
    auto service = grantedService(scheduler, benchCalendar().synchronisedFolder);
    for (auto _ : state) service->refreshEvents();
    state.counters["events"] = static_cast<double>(service->todayEvents.get().size());
}
BENCHMARK(BM_FetchAndMap_SynchronisedFolder)->Unit(benchmark::kMillisecond);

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
