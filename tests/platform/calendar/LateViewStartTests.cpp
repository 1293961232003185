// The desktop's calendar service read by a store whose views start late, as
// on a busy machine: the LateViewStartShim is preloaded into this process
// (see CMakeLists.txt). The service tells the views of a calendar of a
// change a third of a second after it stored it, also a view that is made
// but not yet started; what it tells such a view never reaches its reader,
// and the view's own answer then leaves it out as told. A late start puts
// the first view of a read made right after a change there every time.
// The shim also makes the client library hear late of the revisions of the
// calendars it opened.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <source_location>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ServiceCalendar.h"
#include "platform/calendar/EdsEventStore.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono;
using servicetest::ServiceCalendar;
using testsupport::hangBound;

const platform::TimePoint kDay = sys_days(2025y / 3 / 25);

// An event of half an hour, `minute` minutes after 10:00 on the day.
std::string event(const std::string& uid, int minute, const std::string& summary) {
    char start[32];
    std::snprintf(start, sizeof start, "20250325T%02d%02d00Z", 10 + minute / 60, minute % 60);
    return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + summary + "\r\nDTSTART:" + start +
           "\r\nDURATION:PT30M\r\nEND:VEVENT\r\n";
}

std::set<std::string> identifiersOf(const std::vector<platform::StoredEvent>& events) {
    std::set<std::string> identifiers;
    for (const auto& read : events) identifiers.insert(read.identifier.value_or("?"));
    return identifiers;
}

struct LogLines {
    std::vector<std::string> lines;
    platform::EdsEventStore::Log log() {
        return [this](platform::LogLevel, const std::string& line) { lines.push_back(line); };
    }
    [[nodiscard]] std::size_t naming(const std::string& text) const {
        return static_cast<std::size_t>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }
    [[nodiscard]] std::string joined() const {
        std::string text;
        for (const auto& line : lines) text += "\n  log: " + line;
        return text;
    }
};

class LateViewStarts : public ::testing::Test {
protected:
    void SetUp() override {
        startViewsLate_ = reinterpret_cast<void (*)(long)>(::dlsym(RTLD_DEFAULT, "wrenlyStartViewsLate"));
        lateStarts_ = reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "wrenlyLateViewStarts"));
        listenLate_ = reinterpret_cast<void (*)(long)>(::dlsym(RTLD_DEFAULT, "wrenlyListenToViewsLate"));
        startViewsOfLate_ =
            reinterpret_cast<void (*)(const char*, const char*, long)>(::dlsym(RTLD_DEFAULT, "wrenlyStartViewsOfLate"));
        ASSERT_TRUE(startViewsLate_ && lateStarts_ && listenLate_ && startViewsOfLate_)
            << "run with the late view start shim preloaded";
        environment_.set("TZ", "UTC");
        timing_.answerTimeout = 30s;  // views that each start late
    }
    void TearDown() override {
        if (startViewsLate_) startViewsLate_(0);
        if (listenLate_) listenLate_(0);
    }
    // Every view starts `late` after it was made, from now on.
    void startViewsLate(milliseconds late) { startViewsLate_(static_cast<long>(late.count())); }
    // Only the views of `calendarUid` whose query holds `queryPart` do, until
    // `startViewsLate`; both are kept alive by the caller meanwhile.
    void startViewsOfLate(const std::string& calendarUid, const std::string& queryPart, milliseconds late) {
        startViewsOfLate_(calendarUid.c_str(), queryPart.c_str(), static_cast<long>(late.count()));
    }
    [[nodiscard]] long lateStarts() const { return lateStarts_(); }
    // The client library asks for a view's notices `late` after the service made it.
    void listenToViewsLate(milliseconds late) { listenLate_(static_cast<long>(late.count())); }

    platform::EdsEventStore::Timing timing_;

private:
    ScopedEnvironment environment_;
    void (*startViewsLate_)(long) = nullptr;
    long (*lateStarts_)() = nullptr;
    void (*listenLate_)(long) = nullptr;
    void (*startViewsOfLate_)(const char*, const char*, long) = nullptr;
};

// An event added, and another moved, right before a read. The service tells
// the read's first view of both while the view waits to start, or before the
// client library has asked the bus for the view's notices, which the bus
// then sends only to whoever asked for every view's. Either way the read
// holds the added event and the moved one as moved, and has nothing to say.
TEST_F(LateViewStarts, AReadRightAfterAChangeGivesTheChangedCalendarWhole) {
    const struct {
        const char* name;
        std::function<void(milliseconds)> late;
    } cases[] = {
        {"the view starts late", [this](milliseconds late) { startViewsLate(late); }},
        {"the client library listens late", [this](milliseconds late) { listenToViewsLate(late); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceCalendar calendar("Changed (tests)");
        calendar.create(event("moved@example.org", 0, "Moved"));
        LogLines log;
        const platform::EdsEventStore store(log.log(), timing_);
        EXPECT_EQ(identifiersOf(store.events(kDay, kDay + days(1))), std::set<std::string>{"moved@example.org"});
        // Well past the moment the service tells its views of the change.
        c.late(1s);
        calendar.create(event("added@example.org", 60, "Added"));
        calendar.changeOccurrence(event("moved@example.org", 30, "Moved on"));
        const auto read = store.events(kDay, kDay + days(1));
        c.late(0ms);
        EXPECT_EQ(identifiersOf(read), (std::set<std::string>{"added@example.org", "moved@example.org"}))
            << log.joined();
        const auto moved = std::find_if(read.begin(), read.end(), [](const platform::StoredEvent& each) {
            return each.identifier == std::optional<std::string>("moved@example.org");
        });
        ASSERT_NE(moved, read.end());
        EXPECT_EQ(moved->title, "Moved on");
        EXPECT_EQ(log.naming("Changed (tests)"), 0u) << log.joined();
    }
    EXPECT_GT(lateStarts(), 0);
}

// A series given a moved occurrence and then removed whole, both while the
// read's view of the series waits to start: the service names the removal
// by the series' UID alone. The read holds nothing of the series, and has
// nothing to say.
TEST_F(LateViewStarts, ASeriesRemovedWhileItsViewWaitsToStartLeavesNoOccurrenceBehind) {
    ServiceCalendar calendar("Removed (tests)");
    const std::string calendarUid = calendar.uid();
    const std::string series = "series@example.org";
    calendar.create(
        "BEGIN:VEVENT\r\nUID:series@example.org\r\nSUMMARY:Daily\r\nDTSTART:20250325T100000Z\r\n"
        "DURATION:PT30M\r\nRRULE:FREQ=DAILY;COUNT=5\r\nEND:VEVENT\r\n");
    calendar.create(event("single@example.org", 120, "Single"));
    LogLines log;
    const platform::EdsEventStore store(log.log(), timing_);
    ASSERT_EQ(identifiersOf(store.events(kDay, kDay + days(1))),
              (std::set<std::string>{"series@example.org#20250325T100000Z", "single@example.org"}))
        << log.joined();
    // The read's view of the series is held until the service has told it
    // of both changes, and no longer.
    const long startsBefore = lateStarts();
    startViewsOfLate(calendarUid, series, hangBound());
    std::string changeFailure;
    std::thread changes([&] {
        try {
            if (!testsupport::waitUntil([&] { return lateStarts() > startsBefore; }, hangBound()))
                throw std::runtime_error("the series' view was never held");
            calendar.changeOccurrence(
                "BEGIN:VEVENT\r\nUID:series@example.org\r\nRECURRENCE-ID:20250326T100000Z\r\nSUMMARY:Moved in\r\n"
                "DTSTART:20250325T150000Z\r\nDURATION:PT30M\r\nEND:VEVENT\r\n");
            calendar.removeSeries(series);
            calendar.waitUntilViewsAreTold();
        } catch (const std::exception& failure) {
            changeFailure = failure.what();
        }
        startViewsLate(0ms);
    });
    const auto during = identifiersOf(store.events(kDay, kDay + days(1)));
    changes.join();
    EXPECT_EQ(changeFailure, "");
    EXPECT_EQ(during, std::set<std::string>{"single@example.org"}) << log.joined();
    EXPECT_EQ(log.naming("Removed (tests)"), 0u) << log.joined();
}

// What a calendar program does to a series: one of the steps below.
enum class Step {
    add,           // made: hourly, three times from 10:00
    move,          // its 10:00 occurrence moved to 15:00 and renamed
    change,        // the series itself renamed, its moved occurrence kept
    removeMoved,   // its 10:00 occurrence removed, by UID and recurrence id
    removeItself,  // the series removed by its UID alone, its moved occurrence left
    removeWhole,   // the series removed with every occurrence
};

// A step the service refuses names `where`, the test's line that asked.
void apply(ServiceCalendar& calendar, const std::string& uid, Step step,
           const std::source_location& where = std::source_location::current()) {
    const auto series = [&](const std::string& summary) {
        return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + summary +
               "\r\nDTSTART:20250325T100000Z\r\nDURATION:PT30M\r\nRRULE:FREQ=HOURLY;COUNT=3\r\nEND:VEVENT\r\n";
    };
    switch (step) {
        case Step::add: calendar.create(series("Hourly"), "", where); return;
        case Step::move:
            calendar.changeOccurrence("BEGIN:VEVENT\r\nUID:" + uid +
                                          "\r\nRECURRENCE-ID:20250325T100000Z\r\nSUMMARY:Moved\r\n"
                                          "DTSTART:20250325T150000Z\r\nDURATION:PT30M\r\nEND:VEVENT\r\n",
                                      where);
            return;
        case Step::change: calendar.changeOccurrence(series("Hourly, changed"), where); return;
        case Step::removeMoved: calendar.removeOccurrence(uid, "20250325T100000Z", where); return;
        case Step::removeItself: calendar.removeSeriesLeavingMovedOccurrences(uid, where); return;
        case Step::removeWhole: calendar.removeSeries(uid, where); return;
    }
}

// What a read gives of the series `uid`: each event's identifier, title and
// times.
std::multiset<std::string> seriesIn(const std::vector<platform::StoredEvent>& events, const std::string& uid) {
    std::multiset<std::string> parts;
    for (const auto& read : events) {
        const std::string identifier = read.identifier.value_or("?");
        if (identifier.substr(0, identifier.find('#')) != uid) continue;
        parts.insert(identifier + " \"" + read.title.value_or("?") + "\" " +
                     std::to_string(duration_cast<minutes>(read.startDate.time_since_epoch()).count()) + "-" +
                     std::to_string(duration_cast<minutes>(read.endDate.time_since_epoch()).count()));
    }
    return parts;
}

// Series made, moved, changed and removed in the orders that tell a view of
// a read more than one part of one series before it starts, each series
// under a UID of its own in one calendar: the service then names a removed
// occurrence by the series' UID alone. Held is the view of the read's span,
// or the view of the series the span named, which finds no series made
// meanwhile. The read gives each series as a fresh read of the calendar
// does, and has nothing to say. Left out is a moved occurrence left alone
// by its series' removal: the service's query of a span does not find an
// occurrence moved since it loaded the calendar, unless through its series,
// so no fresh read is a measure for it.
TEST_F(LateViewStarts, SeriesChangedWhileAViewWaitsToStartAreReadAsAFreshReadGivesThem) {
    using enum Step;
    struct Order {
        const char* name;
        std::vector<Step> before;  // done before the read
        std::vector<Step> during;  // done while the view waits
    };
    const Order orders[] = {
        {"made, moved, the moved occurrence removed", {}, {add, move, removeMoved}},
        {"made, moved, changed, the moved occurrence removed", {}, {add, move, change, removeMoved}},
        {"made, moved, the moved occurrence removed, changed", {}, {add, move, removeMoved, change}},
        {"made, changed, moved, the moved occurrence removed", {}, {add, change, move, removeMoved}},
        {"made, moved, changed", {}, {add, move, change}},
        {"made, moved, the series itself removed, made again", {}, {add, move, removeItself, change}},
        {"made, moved, removed whole", {}, {add, move, removeWhole}},
        {"made, an occurrence removed", {}, {add, removeMoved}},
        {"there: moved, the moved occurrence removed", {add}, {move, removeMoved}},
        {"there: moved, changed, the moved occurrence removed", {add}, {move, change, removeMoved}},
        {"there: moved, removed whole", {add}, {move, removeWhole}},
        {"there, moved: the moved occurrence removed", {add, move}, {removeMoved}},
        {"there: removed whole, made again, moved, the moved occurrence removed",
         {add},
         {removeWhole, add, move, removeMoved}},
    };
    const struct {
        const char* name;
        std::string queryPart;  // of the view held
        bool findsNewSeries;
    } views[] = {
        {"the span's view held", "occur-in-time-range?", true},
        {"the series' view held", "order-0@example.org", false},
    };
    for (const auto& view : views) {
        SCOPED_TRACE(view.name);
        ServiceCalendar calendar("Raced (tests)");
        const std::string calendarUid = calendar.uid();
        std::vector<std::pair<std::string, const Order*>> raced;  // each under a UID of its own
        for (const auto& order : orders)
            if (view.findsNewSeries || !order.before.empty())
                raced.emplace_back("order-" + std::to_string(raced.size()) + "@example.org", &order);
        for (const auto& [uid, order] : raced)
            for (const Step step : order->before) apply(calendar, uid, step);
        // Told to no view of the read.
        calendar.waitUntilViewsAreTold();
        LogLines log;
        const platform::EdsEventStore store(log.log(), timing_);
        const long startsBefore = lateStarts();
        // Held until the service has told the view of every step, and no longer.
        startViewsOfLate(calendarUid, view.queryPart, hangBound());
        std::string changeFailure;
        std::thread changes([&] {
            try {
                if (!testsupport::waitUntil([&] { return lateStarts() != startsBefore; }, hangBound()))
                    throw std::runtime_error("the view was never held");
                for (const auto& [uid, order] : raced)
                    for (const Step step : order->during) apply(calendar, uid, step);
                calendar.waitUntilViewsAreTold();
            } catch (const std::exception& failure) {
                changeFailure = failure.what();
            }
            startViewsLate(0ms);
        });
        const auto read = store.events(kDay, kDay + days(1));
        changes.join();
        ASSERT_EQ(changeFailure, "");
        LogLines freshLog;
        const auto fresh = platform::EdsEventStore(freshLog.log(), timing_).events(kDay, kDay + days(1));
        EXPECT_FALSE(fresh.empty()) << freshLog.joined();
        for (const auto& [uid, order] : raced)
            EXPECT_EQ(seriesIn(read, uid), seriesIn(fresh, uid)) << order->name << log.joined();
        EXPECT_EQ(log.naming("Raced (tests)"), 0u) << log.joined();
    }
}

// A calendar that changes all through its reads, as one that syncs for a
// while, each event added and another changed: every view is told of
// changes before it starts. Each read gives
// every event the calendar held when it began, and those added while it
// read at most, and has nothing to say; once the calendar holds still, a
// read gives every event it holds.
TEST_F(LateViewStarts, ACalendarChangingThroughEveryReadGivesEachReadItsEvents) {
    ServiceCalendar calendar("Syncing (tests)");
    calendar.create(event("first@example.org", 0, "First"));
    LogLines log;
    const platform::EdsEventStore store(log.log(), timing_);
    ASSERT_EQ(identifiersOf(store.events(kDay, kDay + days(1))), std::set<std::string>{"first@example.org"})
        << log.joined();
    std::atomic<bool> stop = false;
    std::atomic<int> added = 0;
    std::string writerFailure;
    std::thread writer([&] {
        try {
            for (int step = 1; !stop; ++step) {
                calendar.create(event("added-" + std::to_string(step) + "@example.org", step % 600, "Added"));
                added = step;
                // A change after the addition sends the views the addition at once.
                calendar.changeOccurrence(event("first@example.org", 0, "First, step " + std::to_string(step)));
                std::this_thread::sleep_for(50ms);
            }
        } catch (const std::exception& failure) {
            writerFailure = failure.what();
        }
    });
    const auto upTo = [](int last) {
        std::set<std::string> identifiers{"first@example.org"};
        for (int step = 1; step <= last; ++step) identifiers.insert("added-" + std::to_string(step) + "@example.org");
        return identifiers;
    };
    // A view starts well after it was made, with several events added meanwhile.
    startViewsLate(300ms);
    for (int read = 0; read < 3; ++read) {
        const int before = added;
        const auto events = identifiersOf(store.events(kDay, kDay + days(1)));
        const int after = added;
        const auto held = upTo(before);
        const auto atMost = upTo(after + 1);  // one more may be on its way as the read ends
        EXPECT_TRUE(std::includes(events.begin(), events.end(), held.begin(), held.end()))
            << "read " << read << " of " << events.size() << " events, " << before << " added before it"
            << log.joined();
        EXPECT_TRUE(std::includes(atMost.begin(), atMost.end(), events.begin(), events.end()))
            << "read " << read << log.joined();
    }
    stop = true;
    writer.join();
    startViewsLate(0ms);
    const auto still = identifiersOf(store.events(kDay, kDay + days(1)));
    EXPECT_EQ(writerFailure, "");
    EXPECT_EQ(still, upTo(added)) << log.joined();
    EXPECT_GT(lateStarts(), 0);
    EXPECT_EQ(log.naming("Syncing (tests)"), 0u) << log.joined();
}

// On a busy machine the client library may not yet have heard the service's
// notices of a calendar's opening when the calendar has opened, and its copy
// of the revision is then still the empty one from before the calendar
// loaded, or one the opening moved on from (a new calendar's file is given a
// revision and saved). A stamp taken then is the one taken once it heard: the
// meeting check reads again only when something changed.
class LateRevisionNotices : public ::testing::TestWithParam<const char*> {};

TEST_P(LateRevisionNotices, AStampTakenBeforeTheClientHearsOfTheOpeningIsTheOneTakenAfter) {
    const auto hearLate = reinterpret_cast<void (*)(const char*)>(::dlsym(RTLD_DEFAULT, "wrenlyHearRevisionsLate"));
    const auto lateReads = reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "wrenlyLateRevisionReads"));
    ASSERT_TRUE(hearLate && lateReads) << "run with the late view start shim preloaded";
    ServiceCalendar calendar("Late revisions (tests)");
    calendar.create(event("revised@example.org", 0, "Revised"));
    const platform::EdsEventStore store;
    // Heard on time again however the stamp ends.
    struct HeardLate {
        void (*hear)(const char*);
        HeardLate(void (*shimHear)(const char*), const char* heardSoFar) : hear(shimHear) { hear(heardSoFar); }
        ~HeardLate() { hear(nullptr); }
        HeardLate(const HeardLate&) = delete;
        HeardLate& operator=(const HeardLate&) = delete;
    };
    const long readsBefore = lateReads();
    std::optional<std::string> early;
    {
        const HeardLate late(hearLate, GetParam());
        early = store.changeStamp();
    }
    ASSERT_GT(lateReads(), readsBefore) << "the client library's copy was never read";
    ASSERT_TRUE(early.has_value());
    EXPECT_NE(early->find(calendar.uid() + "="), std::string::npos) << *early;
    EXPECT_EQ(store.changeStamp(), early);
}

INSTANTIATE_TEST_SUITE_P(HeardSoFar, LateRevisionNotices, ::testing::Values("", "2025-03-25T10:00:00.000000Z(0)"),
                         [](const auto& row) { return row.index == 0 ? "Nothing" : "AnEarlierRevision"; });

}  // namespace
