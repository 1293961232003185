// The calendar fetch as the application runs it: on a worker thread of the
// task runner, its result handed back through the Qt event loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>

#include "core/TaskRunner.h"
#include "meeting/CalendarService.h"
#include "platform/foundation/QtScheduler.h"
#include "tests/support/QtEventLoop.h"
#include "tests/support/ScopeExit.h"

using testsupport::runEventsFor;
using testsupport::runEventsUntil;

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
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
    service.requestAccess();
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

// A calendar whose first fetch is held until the test lets it go, however
// long a busy machine takes to get there. It notes the threads it is called
// on and how many fetches ran at once.
class HeldCalendar final : public platform::EventStore {
public:
    bool requestFullAccessToEvents() override {
        std::lock_guard lock(mutex_);
        accessThread_ = std::this_thread::get_id();
        return true;
    }
    platform::EventAuthorizationStatus authorizationStatus() const override {
        return platform::EventAuthorizationStatus::fullAccess;
    }
    std::vector<platform::StoredEvent> events(platform::TimePoint start, platform::TimePoint) const override {
        std::unique_lock lock(mutex_);
        ++fetches_;
        mostAtOnce_ = std::max(mostAtOnce_, ++running_);
        fetchThreads_.push_back(std::this_thread::get_id());
        const auto ids = ids_;  // what the calendar held when the fetch began
        if (fetches_ == 1) released_.wait(lock, [this] { return release_; });
        std::vector<platform::StoredEvent> events;
        for (const auto& id : ids) {
            platform::StoredEvent event;
            event.identifier = id;
            event.startDate = start + std::chrono::hours(9);
            event.endDate = event.startDate + std::chrono::minutes(15);
            events.push_back(event);
        }
        --running_;
        return events;
    }

    void add(const std::string& id) {
        std::lock_guard lock(mutex_);
        ids_.push_back(id);
    }
    void letTheFirstFetchGo() {
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    int fetches() const {
        std::lock_guard lock(mutex_);
        return fetches_;
    }
    int mostAtOnce() const {
        std::lock_guard lock(mutex_);
        return mostAtOnce_;
    }
    std::thread::id accessThread() const {
        std::lock_guard lock(mutex_);
        return accessThread_;
    }
    std::vector<std::thread::id> fetchThreads() const {
        std::lock_guard lock(mutex_);
        return fetchThreads_;
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable released_;
    bool release_ = false;
    std::vector<std::string> ids_{"before"};
    mutable int fetches_ = 0;
    mutable int running_ = 0;
    mutable int mostAtOnce_ = 0;
    std::thread::id accessThread_;
    mutable std::vector<std::thread::id> fetchThreads_;
};

TEST_F(CalendarServiceOnAWorker, TheStoreIsAskedOnAWorkerOneJobAtATimeAndTheAnswersComeBackOnTheMainThread) {
    platform::QtScheduler scheduler;
    auto ownStore = std::make_unique<HeldCalendar>();
    auto& store = *ownStore;
    rilo::CalendarService service(
        std::move(ownStore), scheduler, [](platform::LogLevel, const std::string&) {},
        std::make_unique<rilo::ThreadTaskRunner>());
    // A test that ends early still lets the held fetch go, so that the service can end.
    const testsupport::ScopeExit letGo([&store] { store.letTheFirstFetchGo(); });
    const auto mainThread = std::this_thread::get_id();
    std::optional<std::thread::id> answeredOn;
    service.requestAccess([&](bool granted) {
        EXPECT_TRUE(granted);
        answeredOn = std::this_thread::get_id();
    });
    ASSERT_TRUE(runEventsUntil([&] { return answeredOn.has_value(); }));
    EXPECT_EQ(*answeredOn, mainThread);
    EXPECT_NE(store.accessThread(), mainThread);

    // The first fetch is held; the refreshes asked meanwhile wait for it and
    // are served by one fetch after it.
    ASSERT_TRUE(runEventsUntil([&] { return store.fetches() == 1; }));
    service.refreshEvents();
    service.refreshEvents();
    runEventsFor(200);
    EXPECT_EQ(store.fetches(), 1);
    store.add("after");
    store.letTheFirstFetchGo();
    ASSERT_TRUE(runEventsUntil([&] { return service.todayEvents.get().size() == 2; }))
        << service.todayEvents.get().size() << " events after " << store.fetches() << " fetches";
    runEventsFor(200);
    EXPECT_EQ(store.fetches(), 2);
    EXPECT_EQ(store.mostAtOnce(), 1);
    for (const auto& thread : store.fetchThreads()) EXPECT_NE(thread, mainThread);
}

}  // namespace
