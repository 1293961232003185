// The calendar service over the desktop's calendar service, as the
// application runs it: the store on a worker of the task runner, the answers
// through the Qt event loop, the calendars in the service the test session's
// bus starts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <ctime>
#include <memory>

#include "core/TaskRunner.h"
#include "meeting/CalendarService.h"
#include "platform/calendar/DesktopCalendarStore.h"
#include "platform/foundation/QtScheduler.h"
#include "platform/foundation/UtcStamp.h"
#include "tests/platform/calendar/ServiceCalendar.h"
#include "tests/platform/calendar/StoppedCalendarFactory.h"
#include "tests/support/QtEventLoop.h"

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
    ASSERT_TRUE(runEventsUntil([&] { return service->todayEvents.get().size() >= 3; }, 30'000))
        << service->todayEvents.get().size() << " events";

    const servicetest::StoppedCalendarFactory stopped;
    service->refreshEvents();
    runEventsFor(1000);  // the fetch is now waiting for the factory
    const auto quit = steady_clock::now();
    service.reset();
    EXPECT_LT(steady_clock::now() - quit, 10s);
}

}  // namespace
