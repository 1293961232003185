// The calendar fetch as the application runs it: on a worker thread of the
// task runner, its result handed back through the Qt event loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <new>

#include "core/TaskRunner.h"
#include "meeting/CalendarService.h"
#include "platform/foundation/QtScheduler.h"
#include "tests/support/QtEventLoop.h"

using testsupport::runEventsUntil;

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Answers one event, then runs out of memory on every later fetch.
class ExhaustedStore final : public platform::EventStore {
public:
    bool requestFullAccessToEvents() override { return true; }
    platform::EventAuthorizationStatus authorizationStatus() const override {
        return platform::EventAuthorizationStatus::fullAccess;
    }
    std::vector<platform::StoredEvent> events(platform::TimePoint start, platform::TimePoint) const override {
        if (fetches_++ > 0) throw std::bad_alloc();
        platform::StoredEvent event;
        event.identifier = "standup";
        event.title = "Stand-up";
        event.startDate = start + std::chrono::hours(9);
        event.endDate = event.startDate + std::chrono::minutes(15);
        return {event};
    }

private:
    mutable std::atomic<int> fetches_{0};
};

class CalendarServiceOnAWorker : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "CalendarServiceWorkerTests";
        static char* argv[] = {name, nullptr};
        static QCoreApplication application(argc, argv);
    }
};

TEST_F(CalendarServiceOnAWorker, AFetchThatRunsOutOfMemoryKeepsTheLastListAndTheApplicationRunning) {
    platform::QtScheduler scheduler;
    std::vector<std::string> logLines;
    rilo::CalendarService service(
        std::make_unique<ExhaustedStore>(), scheduler,
        [&](platform::LogLevel, const std::string& line) { logLines.push_back(line); },
        std::make_unique<rilo::ThreadTaskRunner>());
    ASSERT_TRUE(service.requestAccess());
    ASSERT_TRUE(runEventsUntil([&] { return service.todayEvents.get().size() == 1; }));

    service.refreshEvents();
    ASSERT_TRUE(runEventsUntil([&] {
        return std::any_of(logLines.begin(), logLines.end(),
                           [](const std::string& line) { return line.find("fetch failed") != std::string::npos; });
    }));
    EXPECT_THAT(logLines,
                Contains(HasSubstr("Calendar fetch failed, keeping the events fetched before: std::bad_alloc")));
    ASSERT_EQ(service.todayEvents.get().size(), 1u);
    EXPECT_EQ(service.todayEvents.get()[0].id, "standup");
}

}  // namespace
