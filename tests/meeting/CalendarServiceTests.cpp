#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "meeting/CalendarService.h"
#include "platform/calendar/IcalEventStore.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/platform/calendar/IcsFixtures.h"
#include "tests/support/ManualTaskRunner.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace std::chrono;
using platform::LogLevel;
using platform::TimePoint;
using rilo::CalendarEvent;
using rilo::CalendarService;
using rilo::MeetingTrigger;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Berlin is one hour ahead of UTC in these weeks of March 2025.
TimePoint berlin(unsigned day, int hour, int minute = 0, int second = 0) {
    return sys_days(2025y / 3 / day) + hours(hour - 1) + minutes(minute) + seconds(second);
}

std::string localClock(TimePoint time) {
    const std::time_t seconds = system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d %H:%M:%S", &local);
    return text;
}

const char* kindName(MeetingTrigger::Kind kind) {
    switch (kind) {
        case MeetingTrigger::Kind::upcoming: return "upcoming";
        case MeetingTrigger::Kind::active: return "active";
        case MeetingTrigger::Kind::ended: return "ended";
        case MeetingTrigger::Kind::none: return "none";
    }
    return "?";
}

const std::string kAttendee = "ATTENDEE;CN=Ann:mailto:ann@example.org\n";

class CalendarServiceTest : public ::testing::Test {
protected:
    CalendarServiceTest() { environment.set("TZ", "Europe/Berlin"); }

    CalendarService& service(std::vector<std::filesystem::path> sources) {
        auto log = [this](LogLevel, const std::string& line) { logLines.push_back(line); };
        calendar = std::make_unique<CalendarService>(
            std::make_unique<platform::IcalEventStore>(std::move(sources), log), scheduler, log);
        return *calendar;
    }

    // Grants access at `grant`, then records each published verdict as
    // "day hh:mm:ss kind event-id" until `until`.
    std::vector<std::string> verdicts(const std::string& events, TimePoint grant, TimePoint until) {
        folder.write("calendar.ics", ics::calendar(events));
        scheduler.manualClock().set(grant);
        auto& calendarService = service({folder.path()});
        EXPECT_TRUE(calendarService.requestAccess());
        std::vector<std::string> seen;
        auto subscription = calendarService.trigger.subscribe([&](const MeetingTrigger& trigger) {
            std::string line = localClock(scheduler.clock().now()) + " " + kindName(trigger.kind());
            if (trigger.event()) line += " " + trigger.event()->id;
            seen.push_back(line);
        });
        scheduler.advance(duration_cast<duration<double>>(until - grant));
        return seen;
    }

    ScopedEnvironment environment;
    ics::ScratchFolder folder;
    platform::ManualScheduler scheduler;
    std::vector<std::string> logLines;
    std::unique_ptr<CalendarService> calendar;
};

TEST_F(CalendarServiceTest, PublishesOneVerdictPerEventAsTheDayGoesBy) {
    const auto at = [](int hour, int minute) {
        return ";TZID=Europe/Berlin:20250310T" + std::to_string(hour * 100 + minute + 10000).substr(1) + "00";
    };
    struct Scenario {
        const char* name;
        std::string events;
        TimePoint grant;
        TimePoint until;
        std::vector<std::string> expected;
    } scenarios[] = {
        {"back-to-back meetings",
         ics::event("a", "A", at(10, 0), at(11, 0), kAttendee) + ics::event("b", "B", at(11, 0), at(12, 0), kAttendee),
         berlin(10, 9, 0, 10),
         berlin(10, 12, 30),
         {"10 09:00:10 none", "10 09:58:10 upcoming a", "10 10:00:10 active a", "10 10:58:10 upcoming b",
          "10 11:00:10 ended a", "10 11:00:40 active b", "10 12:00:10 ended b", "10 12:00:40 none"}},
        {"overlapping meetings",
         ics::event("a", "A", at(10, 0), at(11, 0), kAttendee) +
             ics::event("b", "B", at(10, 30), at(11, 30), kAttendee),
         berlin(10, 9, 0, 10),
         berlin(10, 12, 0),
         {"10 09:00:10 none", "10 09:58:10 upcoming a", "10 10:00:10 active a", "10 10:28:10 upcoming b",
          "10 11:00:10 ended a", "10 11:00:40 active b", "10 11:30:10 ended b", "10 11:30:40 none"}},
        {"a meeting already running at the grant",
         ics::event("over", "Over", at(8, 0), at(9, 0), kAttendee) +
             ics::event("now", "Now", at(9, 0), at(10, 0), kAttendee),
         berlin(10, 9, 30, 10),
         berlin(10, 11, 0),
         {"10 09:30:10 active now", "10 10:00:10 ended now", "10 10:00:40 none"}},
        {"events without attendees and all-day events",
         ics::event("alone", "Focus time", at(10, 0), at(11, 0)) +
             ics::event("holiday", "Holiday", ";VALUE=DATE:20250310", ";VALUE=DATE:20250311", kAttendee),
         berlin(10, 9, 0, 10),
         berlin(10, 12, 0),
         {"10 09:00:10 none"}},
        {"two events with one id, the second ending later",
         ics::event("dup", "Short", at(10, 0), at(10, 30), kAttendee) +
             ics::event("dup", "Long", at(10, 0), at(11, 0), kAttendee),
         berlin(10, 9, 0, 10),
         berlin(10, 12, 0),
         {"10 09:00:10 none", "10 09:58:10 upcoming dup", "10 10:00:10 active dup", "10 10:30:10 ended dup",
          "10 10:30:40 active dup"}},
        {"a weekly meeting kept in New York time",
         ics::event("ny", "New York", ";TZID=America/New_York:20250303T090000",
                    ";TZID=America/New_York:20250303T100000", kAttendee + "RRULE:FREQ=WEEKLY;BYDAY=MO\n"),
         berlin(10, 13, 0, 10),
         berlin(10, 16, 0),
         {"10 13:00:10 none", "10 13:58:10 upcoming ny#20250310T130000Z", "10 14:00:10 active ny#20250310T130000Z",
          "10 15:00:10 ended ny#20250310T130000Z", "10 15:00:40 none"}},
        {"a daily meeting on two days",
         ics::event("daily", "Standup", ";TZID=Europe/Berlin:20250301T090000", ";TZID=Europe/Berlin:20250301T093000",
                    kAttendee + "RRULE:FREQ=DAILY\n"),
         berlin(10, 8, 0, 10),
         berlin(11, 10, 0),
         {"10 08:00:10 none", "10 08:58:10 upcoming daily#20250310T080000Z",
          "10 09:00:10 active daily#20250310T080000Z", "10 09:30:10 ended daily#20250310T080000Z", "10 09:30:40 none",
          "11 08:58:10 upcoming daily#20250311T080000Z", "11 09:00:10 active daily#20250311T080000Z",
          "11 09:30:10 ended daily#20250311T080000Z", "11 09:30:40 none"}},
    };
    for (const auto& s : scenarios) {
        EXPECT_THAT(verdicts(s.events, s.grant, s.until), ElementsAreArray(s.expected)) << s.name;
        calendar.reset();
    }
}

TEST_F(CalendarServiceTest, LogsAccessFetchAndVerdicts) {
    (void)verdicts(ics::event("a", "Alpha", ":20250310T090000Z", ":20250310T100000Z", kAttendee), berlin(10, 9, 57, 50),
                   berlin(10, 11, 1));
    EXPECT_THAT(logLines,
                ElementsAre("Calendar access granted", "Fetched 1 events for today/tomorrow",
                            "Meeting upcoming in 1m: Alpha", "Meeting active: Alpha", "Meeting ended: Alpha"));
}

TEST_F(CalendarServiceTest, KeepsTodaysAndTomorrowsTimedEventsSortedAndMapped) {
    folder.write(
        "work.ics",
        ics::calendar(ics::event("tomorrow", "Tomorrow", ":20250311T080000Z", ":20250311T090000Z") +
                          ics::event("late", "Late", ":20250310T150000Z", ":20250310T160000Z") +
                          ics::event("early", "Early", ":20250310T080000Z", ":20250310T090000Z",
                                     "DESCRIPTION:Join https://acme.zoom.us/j/42\n"
                                     "LOCATION:Room 4\n"
                                     "ATTENDEE;CN=Ann:mailto:ann@example.org\n"
                                     "ATTENDEE:mailto:bob@example.org\n") +
                          ics::event("same start", "Second at eight", ":20250310T080000Z", ":20250310T083000Z") +
                          ics::event("yesterday", "Gone", ":20250309T120000Z", ":20250309T130000Z") +
                          ics::event("after tomorrow", "Later", ":20250312T080000Z", ":20250312T090000Z") +
                          ics::event("all day", "Holiday", ";VALUE=DATE:20250310", ";VALUE=DATE:20250311") +
                          ics::event("", "", ":20250310T120000Z", ":20250310T130000Z"),
                      "Work"));
    scheduler.manualClock().set(berlin(10, 9, 0));
    auto& calendarService = service({folder.path()});
    ASSERT_TRUE(calendarService.requestAccess());

    const auto events = calendarService.todayEvents.get();
    std::vector<std::string> titles;
    for (const auto& event : events) titles.push_back(event.title);
    EXPECT_THAT(titles, ElementsAre("Early", "Second at eight", "Untitled Event", "Late", "Tomorrow"));

    const auto& early = events[0];
    EXPECT_EQ(early.id, "early");
    EXPECT_EQ(early.startDate, berlin(10, 9));
    EXPECT_EQ(early.endDate, berlin(10, 10));
    EXPECT_THAT(early.participants, ElementsAre("Ann", "mailto:bob@example.org"));
    EXPECT_EQ(early.location, "Room 4");
    EXPECT_EQ(early.notes, "Join https://acme.zoom.us/j/42");
    EXPECT_EQ(early.meetingURL, "https://acme.zoom.us/j/42");
    EXPECT_EQ(early.calendarName, "Work");
    EXPECT_FALSE(early.isAllDay);
    EXPECT_EQ(events[1].notes, std::nullopt);
    EXPECT_EQ(events[1].meetingURL, std::nullopt);
    EXPECT_THAT(events[1].participants, IsEmpty());
    EXPECT_TRUE(platform::Uuid::fromString(events[2].id)) << events[2].id;

    // At 09:00 both eight o'clock events run, with or without attendees; the
    // next one starts strictly later.
    std::vector<std::string> running;
    for (const auto& event : calendarService.activeEvents()) running.push_back(event.id);
    EXPECT_THAT(running, ElementsAre("early", "same start"));
    scheduler.manualClock().set(berlin(10, 13));
    EXPECT_EQ(calendarService.nextEvent()->id, "late");
    scheduler.manualClock().set(berlin(10, 16));
    EXPECT_EQ(calendarService.nextEvent()->id, "tomorrow");
    scheduler.manualClock().set(berlin(11, 9, 0, 1));
    EXPECT_EQ(calendarService.nextEvent(), std::nullopt);
}

TEST_F(CalendarServiceTest, RefusedAccessLeavesTheServiceIdle) {
    const std::vector<std::vector<std::filesystem::path>> refusals = {
        {}, {folder.path() / "missing.ics", folder.path() / "nowhere"}};
    for (const auto& sources : refusals) {
        logLines.clear();
        auto& calendarService = service(sources);
        EXPECT_FALSE(calendarService.requestAccess());
        EXPECT_FALSE(calendarService.hasAccess.get());
        EXPECT_EQ(calendarService.authorizationStatus(), platform::EventAuthorizationStatus::denied);
        EXPECT_THAT(logLines, ElementsAre("Calendar access denied"));
        EXPECT_EQ(scheduler.pendingTimers(), 0u);
        scheduler.advance(1h);
        EXPECT_EQ(calendarService.trigger.get(), MeetingTrigger::none());
        EXPECT_THAT(calendarService.todayEvents.get(), IsEmpty());
    }
}

TEST_F(CalendarServiceTest, AStoreThatCannotAnswerIsReportedAsAnAccessError) {
    struct FailingStore final : platform::EventStore {
        bool requestFullAccessToEvents() override { throw std::runtime_error("the calendar daemon is not running"); }
        platform::EventAuthorizationStatus authorizationStatus() const override {
            return platform::EventAuthorizationStatus::denied;
        }
        std::vector<platform::StoredEvent> events(TimePoint, TimePoint) const override { return {}; }
    };
    CalendarService calendarService(std::make_unique<FailingStore>(), scheduler,
                                    [this](LogLevel, const std::string& line) { logLines.push_back(line); });
    calendarService.hasAccess = true;
    EXPECT_FALSE(calendarService.requestAccess());
    EXPECT_FALSE(calendarService.hasAccess.get());
    EXPECT_THAT(logLines, ElementsAre("Calendar access error: the calendar daemon is not running"));
}

TEST_F(CalendarServiceTest, ACorruptFileBesideAGoodOneStillLetsTheGoodEventsThrough) {
    const auto corrupt = folder.write("broken/calendar.ics", "BEGIN:NOTHING\n\x01\x02");
    folder.write("system/calendar.ics",
                 ics::calendar(ics::event("good", "Good", ":20250310T090000Z", ":20250310T100000Z", kAttendee)));
    scheduler.manualClock().set(berlin(10, 9));
    auto& calendarService = service({folder.path()});
    ASSERT_TRUE(calendarService.requestAccess());
    ASSERT_EQ(calendarService.todayEvents.get().size(), 1u);
    EXPECT_EQ(calendarService.todayEvents.get()[0].id, "good");
    EXPECT_THAT(logLines, Contains(HasSubstr(corrupt.string())));
}

TEST_F(CalendarServiceTest, ChecksStopWithStopPollingOrWhenTheServiceIsGone) {
    folder.write("calendar.ics",
                 ics::calendar(ics::event("a", "A", ":20250310T090000Z", ":20250310T100000Z", kAttendee)));
    scheduler.manualClock().set(berlin(10, 9, 50));
    auto& calendarService = service({folder.path()});
    ASSERT_TRUE(calendarService.requestAccess());
    EXPECT_EQ(scheduler.pendingTimers(), 1u);
    calendarService.stopPolling();
    scheduler.advance(20min);
    EXPECT_EQ(calendarService.trigger.get().kind(), MeetingTrigger::Kind::none);

    ASSERT_TRUE(calendarService.requestAccess());
    EXPECT_EQ(calendarService.trigger.get().kind(), MeetingTrigger::Kind::active);
    calendar.reset();
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
    scheduler.advance(2h);
}

TEST_F(CalendarServiceTest, AFetchOnARunnerIsPublishedWholeOnTheMainThreadAndCheckedAtOnce) {
    folder.write("calendar.ics",
                 ics::calendar(ics::event("a", "A", ":20250310T090000Z", ":20250310T100000Z", kAttendee)));
    scheduler.manualClock().set(berlin(10, 10, 10));
    const auto fetchWith = [&](testsupport::ManualTaskRunner*& runner) -> CalendarService& {
        auto ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
        runner = ownRunner.get();
        auto log = [this](LogLevel, const std::string& line) { logLines.push_back(line); };
        calendar = std::make_unique<CalendarService>(
            std::make_unique<platform::IcalEventStore>(std::vector<std::filesystem::path>{folder.path()}, log),
            scheduler, log, std::move(ownRunner));
        EXPECT_TRUE(calendar->requestAccess());
        return *calendar;
    };

    testsupport::ManualTaskRunner* runner = nullptr;
    auto& calendarService = fetchWith(runner);
    // Access is granted at once; the store is read only on the runner.
    EXPECT_THAT(calendarService.todayEvents.get(), IsEmpty());
    ASSERT_EQ(runner->pending(), 1u);
    ASSERT_TRUE(runner->runAll());
    EXPECT_THAT(calendarService.todayEvents.get(), IsEmpty()) << "published off the main thread";

    // The running meeting is announced when the list arrives, not at the next 30 s check.
    scheduler.runPending();
    ASSERT_EQ(calendarService.todayEvents.get().size(), 1u);
    EXPECT_EQ(calendarService.trigger.get().kind(), MeetingTrigger::Kind::active);
    EXPECT_THAT(logLines, Contains("Fetched 1 events for today/tomorrow"));

    // Only the newest of two fetches publishes, and one that ends after the
    // service is gone publishes nothing.
    calendarService.refreshEvents();
    calendarService.refreshEvents();
    ASSERT_EQ(runner->pending(), 2u);
    runner->runAll();
    logLines.clear();
    scheduler.runPending();
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "Fetched 1 events for today/tomorrow"), 1);

    auto& again = fetchWith(runner);
    runner->runAll();
    (void)again;
    logLines.clear();
    calendar.reset();
    scheduler.runPending();
    EXPECT_THAT(logLines, IsEmpty());
}

}  // namespace
