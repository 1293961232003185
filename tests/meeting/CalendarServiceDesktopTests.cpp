// The calendar service over the desktop's calendar service, as the
// application runs it: the store on a worker of the task runner, the answers
// through the Qt event loop, the calendars in the service the test session's
// bus starts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "core/TaskRunner.h"
#include "meeting/CalendarService.h"
#include "platform/calendar/DesktopCalendarStore.h"
#include "platform/calendar/EdsEventStore.h"
#include "platform/foundation/ManualScheduler.h"
#include "platform/foundation/QtScheduler.h"
#include "platform/foundation/UtcStamp.h"
#include "tests/platform/calendar/FreshProcess.h"
#include "tests/platform/calendar/RegistrySetUpWatch.h"
#include "tests/platform/calendar/ServiceCalendar.h"
#include "tests/platform/calendar/StoppedCalendarFactory.h"
#include "tests/platform/calendar/ViewStartStall.h"
#include "tests/support/QtEventLoop.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono;
using testsupport::runEventsFor;
using testsupport::runEventsUntil;

class CalendarServiceOnTheDesktop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "CalendarServiceDesktopTests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
};

// Quit destroys the service while a fetch waits for a calendar factory that
// stopped answering; it must not wait out the answer deadline.
TEST_F(CalendarServiceOnTheDesktop, DestroyingItEndsAFetchThatWaitsForAFactoryThatStoppedAnswering) {
    std::vector<std::unique_ptr<servicetest::ServiceCalendar>> calendars;
    const auto start = system_clock::now() + 1h;
    for (const char* name : {"Quit A (tests)", "Quit B (tests)", "Quit C (tests)"}) {
        auto& calendar = calendars.emplace_back(std::make_unique<servicetest::ServiceCalendar>(name));
        calendar->create("BEGIN:VEVENT\r\nUID:" + calendar->uid() + "@example.org\r\nSUMMARY:" + name +
                         "\r\nDTSTART:" + platform::utcStamp(start) + "\r\nDTEND:" + platform::utcStamp(start + 30min) +
                         "\r\nEND:VEVENT\r\n");
    }
    platform::QtScheduler scheduler;
    const auto quiet = [](platform::LogLevel, const std::string&) {};
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 120s;  // far beyond the test's bound
    auto service = std::make_unique<rilo::CalendarService>(
        std::make_unique<platform::DesktopCalendarStore>(std::make_unique<platform::EdsEventStore>(quiet, timing),
                                                         std::vector<std::filesystem::path>{},
                                                         std::vector<std::filesystem::path>{}, quiet),
        scheduler, quiet, std::make_unique<rilo::ThreadTaskRunner>());
    service->requestAccess();
    ASSERT_TRUE(runEventsUntil([&] { return service->todayEvents.get().size() >= 3; }))
        << service->todayEvents.get().size() << " events";

    const servicetest::StoppedCalendarFactory stopped;
    service->refreshEvents();
    runEventsFor(1000);  // the fetch is now waiting for the factory
    const auto quit = steady_clock::now();
    service.reset();
    EXPECT_LT(steady_clock::now() - quit, 10s);
}

// Quit cancels the store while its read waits for a calendar factory that
// stopped answering. The read the cancel ended says nothing about the
// service: the store must neither read the local calendars' folder in its
// stead (a large one takes a second) nor report the service's calendars as
// not answering.
TEST_F(CalendarServiceOnTheDesktop, ACancelledStoreAnswersNothingAndReadsNoFilesInTheServicesStead) {
    servicetest::ServiceCalendar calendar("Cancelled (tests)");
    const testsupport::ScratchFolder scratch("wrenly-cancelled");
    const auto& folder = scratch.path();
    std::filesystem::create_directories(folder / "system");
    const auto start = system_clock::now() + 1h;
    {
        std::ofstream file(folder / "system" / "calendar.ics", std::ios::binary);
        file << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly tests//EN\r\n";
        // Some 8 MB of meetings of years ago, and one in an hour.
        for (int n = 0; n < 40'000; ++n)
            file << "BEGIN:VEVENT\r\nUID:old-" << n << "@example.org\r\nSUMMARY:Old meeting " << n
                 << "\r\nDESCRIPTION:Notes of a meeting long past, kept with the calendar.\r\n"
                    "DTSTART:20200101T090000Z\r\nDTEND:20200101T100000Z\r\nEND:VEVENT\r\n";
        file << "BEGIN:VEVENT\r\nUID:soon@example.org\r\nSUMMARY:Soon\r\nDTSTART:" << platform::utcStamp(start)
             << "\r\nDTEND:" << platform::utcStamp(start + 30min) << "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    }
    std::mutex mutex;
    std::vector<std::string> lines;
    const auto log = [&](platform::LogLevel, const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 120s;  // far beyond the test's bound
    platform::DesktopCalendarStore store(std::make_unique<platform::EdsEventStore>(log, timing), {}, {folder}, log);
    ASSERT_EQ(platform::DesktopCalendarStore(nullptr, {}, {folder}, log).events(start - 1h, start + 1h).size(), 1u)
        << "the folder holds the meeting";
    lines.clear();

    const servicetest::StoppedCalendarFactory stopped;
    std::vector<platform::StoredEvent> events;
    std::thread reader([&] { events = store.events(start - 1h, start + 1h); });
    std::this_thread::sleep_for(1s);  // the read now waits for the factory
    const auto cancelled = steady_clock::now();
    store.cancel();
    reader.join();
    EXPECT_LT(steady_clock::now() - cancelled, 10s);
    EXPECT_TRUE(events.empty()) << events.size() << " events, the first " << events.front().title.value_or("-");
    EXPECT_EQ(lines, std::vector<std::string>{});
    EXPECT_TRUE(store.events(start - 1h, start + 1h).empty()) << "a call after the cancel";
    EXPECT_EQ(lines, std::vector<std::string>{});
}

// Quit while the access question waits for the calendars' registry, which
// does not answer: its set-up waits for the bus's own timeout whatever the
// cancel says. Quit must end within the task runner's bound for stuck jobs.
// The registry is one per process, so the service runs in a process started
// afresh, which holds none.
TEST_F(CalendarServiceOnTheDesktop, DestroyingItWhileTheRegistryDoesNotAnswerEndsWithinTheRunnersBound) {
    servicetest::ServiceCalendar calendar("Registry quit (tests)");
    const servicetest::StoppedRegistry stopped;
    const auto run = calendartest::runFreshProcess("DISABLED_RegistryStopped.*", {"WRENLY_TEST_REGISTRY_QUIT=1"},
                                                   calendartest::freshProcessBound());
    std::cout << run.output << std::endl;
    EXPECT_TRUE(run.passed) << run.output;
}

// Run by the test above, with the registry stopped there and here.
TEST(DISABLED_RegistryStopped, QuitWhileTheAccessQuestionWaitsForTheRegistry) {
    if (!std::getenv("WRENLY_TEST_REGISTRY_QUIT")) GTEST_SKIP() << "run by DestroyingItWhileTheRegistryDoesNotAnswer";
    const servicetest::StoppedRegistry stopped;
    servicetest::RegistrySetUpWatch setUp;
    platform::ManualScheduler scheduler;
    const auto quiet = [](platform::LogLevel, const std::string&) {};
    // As the application makes it: the store's own deadline, and a runner
    // that leaves a stuck job after 2 s.
    auto service = std::make_unique<rilo::CalendarService>(
        std::make_unique<platform::DesktopCalendarStore>(std::make_unique<platform::EdsEventStore>(quiet),
                                                         std::vector<std::filesystem::path>{},
                                                         std::vector<std::filesystem::path>{}, quiet),
        scheduler, quiet, std::make_unique<rilo::ThreadTaskRunner>(2s));
    service->requestAccess();
    EXPECT_TRUE(setUp.waitForSetUp(testsupport::hangBound())) << "the access question never reached the registry";
    const auto quit = steady_clock::now();
    service.reset();
    const auto took = duration_cast<milliseconds>(steady_clock::now() - quit);
    std::cout << "[ figures  ] the service went in " << took.count() << " ms" << std::endl;
    // The runner's 2 s and a margin for a busy machine, far below the bus's
    // own time-out of 25 s.
    EXPECT_LT(took, 10s);
    // The link's thread, still in the registry's set-up, is left behind,
    // and counted, so that the application ends without static destructors.
    EXPECT_EQ(platform::EdsEventStore::linksLeftRunning(), 1u);
}

// The calendar factory slow to start a view while the change stamp still
// answers (it is the calendars' revisions, which their clients keep): a fetch
// whose read fell back to the files is no answer for that stamp, so the first
// 30 s check after the factory answers again reads anew. Run in a process
// started afresh with the stall shim preloaded (see ViewStartStall.h).
TEST_F(CalendarServiceOnTheDesktop, AFetchThatFellBackToTheFilesIsMadeAgainByTheFirstCheckAfterTheServiceAnswers) {
    // Past what the row spends waiting on the clock: the stall, the check's
    // 30 s and the read's deadline.
    const auto run = calendartest::runWithStallingViewStarts(
        "DISABLED_ViewStartStalled.TheFirstCheckAfterTheServiceAnswersReadsAnew", {},
        calendartest::freshProcessBound(1min));
    std::cout << run.output << std::endl;
    EXPECT_TRUE(run.passed) << run.output;
}

// Run by the test above.
class DISABLED_ViewStartStalled : public CalendarServiceOnTheDesktop {};

TEST_F(DISABLED_ViewStartStalled, TheFirstCheckAfterTheServiceAnswersReadsAnew) {
    if (!std::getenv(calendartest::kViewStartStallFile))
        GTEST_SKIP() << "run by AFetchThatFellBackToTheFilesIsMadeAgain...";
    servicetest::ServiceCalendar calendar("Refreshed (tests)");
    const auto start = system_clock::now() + 1h;
    calendar.create("BEGIN:VEVENT\r\nUID:refreshed@example.org\r\nSUMMARY:Refreshed\r\nDTSTART:" +
                    platform::utcStamp(start) + "\r\nDTEND:" + platform::utcStamp(start + 30min) +
                    "\r\nATTENDEE;CN=Ann Lee:mailto:ann@example.org\r\nEND:VEVENT\r\n");
    const testsupport::ScratchFolder scratch("wrenly-refreshed");
    const auto& folder = scratch.path();
    std::mutex mutex;
    std::vector<std::string> lines;
    const auto log = [&](platform::LogLevel, const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    };
    const auto said = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    const auto joined = [&] {
        std::lock_guard lock(mutex);
        std::string text;
        for (const auto& line : lines) text += "\n  log: " + line;
        return text;
    };
    // Every view starts 12 s late, past the store's deadline; the calendars
    // open as usual, so access is granted. The deadline leaves the read after
    // the stall time to answer on a busy machine.
    calendartest::ViewStartStall stall;
    stall.each(12s);
    platform::QtScheduler scheduler;
    platform::EdsEventStore::Timing timing;
    timing.answerTimeout = 10s;
    auto service = std::make_unique<rilo::CalendarService>(
        std::make_unique<platform::DesktopCalendarStore>(std::make_unique<platform::EdsEventStore>(log, timing),
                                                         std::vector<std::filesystem::path>{},
                                                         std::vector<std::filesystem::path>{folder}, log),
        scheduler, log, std::make_unique<rilo::ThreadTaskRunner>());
    service->requestAccess();
    ASSERT_TRUE(runEventsUntil([&] { return said("Fetched 0 events"); })) << joined();
    ASSERT_TRUE(said("Calendar service unavailable")) << joined();

    stall.stop();
    const auto answering = steady_clock::now();
    const auto shown = [&] {
        const auto events = service->todayEvents.get();
        return std::any_of(events.begin(), events.end(),
                           [](const rilo::CalendarEvent& event) { return event.id == "refreshed@example.org"; });
    };
    const bool read = runEventsUntil(shown);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - answering);
    std::cout << "[ figures  ] the meeting came " << took.count() << " ms after the factory answered again"
              << std::endl;
    EXPECT_TRUE(read) << joined();
    // The check's 30 s, the read's deadline and a margin.
    EXPECT_LT(took, 30s + timing.answerTimeout + 3s) << joined();
    service.reset();
}

}  // namespace
