// The desktop's calendar service on a busy calendar: 5,000 events (4,700
// single ones over ten days around the day of the fetch, 300 recurring series
// in three zones) imported into a calendar of the service, fetched for today
// and tomorrow through the service's store, beside the file reader on the same
// events in one .ics file; and the change check the calendar service makes
// every 30 s. And the peak memory of one fetch of a calendar far over the
// size bound (46 MB of today's events), in a process of its own. Needs the
// service on the session bus:
//   dbus-run-session -- scripts/lib/with-test-services build/bench/calendar/bench_calendar_service
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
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

// About 46 MB of meetings today, each with a page of notes.
std::string hugeCalendar() {
    const std::string notes(300, 'n');
    std::ostringstream ics;
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\n";
    for (int i = 0; i < 100'000; ++i) {
        const auto start = kDay + 8h + seconds(i % 36'000);
        ics << "BEGIN:VEVENT\r\nUID:huge-" << i << "@bench\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Meeting " << i
            << "\r\nDTSTART:" << platform::utcStamp(start) << "\r\nDTEND:" << platform::utcStamp(start + 30min)
            << "\r\nDESCRIPTION:" << notes << "\r\nEND:VEVENT\r\n";
    }
    ics << "END:VCALENDAR\r\n";
    return std::move(ics).str();
}

constexpr const char* kOneFetchArgument = "--one-fetch";

// The peak resident memory of this process so far, in KiB. Unlike the
// rusage of a child, it does not start from the parent's peak.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// In the process that measures: one fetch through a new store, as the
// application's first fetch after start-up makes it, then its peak memory on
// standard output. The answer may take as long as it needs, so that the
// bound and not the deadline ends it.
int oneFetch() {
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 600s;
    {
        const platform::EdsEventStore store(quiet, timing);
        benchmark::DoNotOptimize(store.events(kDay, kDay + days(2)));
    }
    std::printf("%ld\n", peakKiB());
    return 0;
}

// The peak resident memory of a process that makes one fetch while a 46 MB
// calendar is in the service (beside the busy one), in MiB.
void BM_PeakMemoryOfAFetchOfA46MBCalendar(benchmark::State& state) {
    bench();
    const std::string text = hugeCalendar();
    servicetest::ServiceCalendar huge("Huge (bench)");
    huge.import(text);
    state.counters["calendar_MB"] = static_cast<double>(text.size()) / 1e6;
    for (auto _ : state) {
        // The measuring process answers on a pipe; it is started without a shell.
        int answer[2];
        posix_spawn_file_actions_t actions;
        if (::pipe(answer) != 0 || ::posix_spawn_file_actions_init(&actions) != 0) {
            state.SkipWithError("cannot start the measuring process");
            return;
        }
        ::posix_spawn_file_actions_adddup2(&actions, answer[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, answer[0]);
        char self[] = "/proc/self/exe";
        char argument[32];
        std::strcpy(argument, kOneFetchArgument);
        char* arguments[] = {self, argument, nullptr};
        pid_t child = 0;
        const int started = ::posix_spawn(&child, self, &actions, nullptr, arguments, environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(answer[1]);
        FILE* output = ::fdopen(answer[0], "r");
        long peak = -1;
        if (started != 0 || output == nullptr || std::fscanf(output, "%ld", &peak) != 1) peak = -1;
        if (output) std::fclose(output);
        int status = 0;
        if (started == 0) ::waitpid(child, &status, 0);
        if (peak < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the measuring process failed");
            return;
        }
        state.counters["peak_MiB"] = static_cast<double>(peak) / 1024.0;
    }
}
BENCHMARK(BM_PeakMemoryOfAFetchOfA46MBCalendar)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// A calendar the bench could not remove from the service is said beside the figures.
void servicetest::reportFailure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
}

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kOneFetchArgument) == 0) return oneFetch();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
