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
        calendarService.requestAccess();
        EXPECT_TRUE(calendarService.hasAccess.get());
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
    // The list is read again every 5 minutes: 09:57:50 and twelve times up to 10:57:50.
    EXPECT_EQ(std::count(logLines.begin(), logLines.end(), "Fetched 1 events for today/tomorrow"), 13);
    std::vector<std::string> firstOfEach;
    for (const auto& line : logLines)
        if (std::find(firstOfEach.begin(), firstOfEach.end(), line) == firstOfEach.end()) firstOfEach.push_back(line);
    EXPECT_THAT(firstOfEach,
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
    calendarService.requestAccess();
    ASSERT_TRUE(calendarService.hasAccess.get());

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

TEST_F(CalendarServiceTest, RefusedAccessIsAskedAgainQuietlyUntilACalendarAppears) {
    const std::vector<std::vector<std::filesystem::path>> refusals = {
        {}, {folder.path() / "missing.ics", folder.path() / "nowhere"}};
    for (const auto& sources : refusals) {
        // Each named source that gives nothing is said once, not at every question.
        std::vector<std::string> expected;
        for (const auto& source : sources)
            expected.push_back("Skipped calendar source " + source.string() + ": it does not exist");
        expected.push_back("Calendar access denied");
        logLines.clear();
        auto& calendarService = service(sources);
        std::vector<bool> answers;
        calendarService.requestAccess([&](bool granted) { answers.push_back(granted); });
        EXPECT_THAT(answers, ElementsAre(false));
        EXPECT_FALSE(calendarService.hasAccess.get());
        EXPECT_EQ(calendarService.authorizationStatus(), platform::EventAuthorizationStatus::denied);
        scheduler.advance(1h);
        EXPECT_EQ(logLines, expected);
        EXPECT_EQ(calendarService.trigger.get(), MeetingTrigger::none());
        EXPECT_THAT(calendarService.todayEvents.get(), IsEmpty());
        EXPECT_THAT(answers, ElementsAre(false));
    }

    // A calendar that appears after the start (a folder made, a service
    // that comes up late) is read at the next question, 30 s at most.
    logLines.clear();
    scheduler.manualClock().set(berlin(10, 9));
    auto& calendarService = service({folder.path() / "later"});
    calendarService.requestAccess();
    scheduler.advance(12min);
    folder.write("later/calendar.ics",
                 ics::calendar(ics::event("a", "A", ":20250310T080000Z", ":20250310T090000Z", kAttendee)));
    scheduler.advance(30s);
    EXPECT_TRUE(calendarService.hasAccess.get());
    EXPECT_EQ(calendarService.authorizationStatus(), platform::EventAuthorizationStatus::fullAccess);
    ASSERT_EQ(calendarService.todayEvents.get().size(), 1u);
    EXPECT_EQ(calendarService.trigger.get().kind(), MeetingTrigger::Kind::active);
    EXPECT_THAT(logLines,
                ElementsAre("Skipped calendar source " + (folder.path() / "later").string() + ": it does not exist",
                            "Calendar access denied", "Calendar access granted", "Fetched 1 events for today/tomorrow",
                            "Meeting active: A"));
    calendarService.stopPolling();
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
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
    std::optional<bool> answer;
    calendarService.requestAccess([&](bool granted) { answer = granted; });
    EXPECT_EQ(answer, false);
    EXPECT_FALSE(calendarService.hasAccess.get());
    scheduler.advance(30min);
    EXPECT_THAT(logLines, ElementsAre("Calendar access error: the calendar daemon is not running"));
}

TEST_F(CalendarServiceTest, ACorruptFileBesideAGoodOneStillLetsTheGoodEventsThrough) {
    const auto corrupt = folder.write("broken/calendar.ics", "BEGIN:NOTHING\n\x01\x02");
    folder.write("system/calendar.ics",
                 ics::calendar(ics::event("good", "Good", ":20250310T090000Z", ":20250310T100000Z", kAttendee)));
    scheduler.manualClock().set(berlin(10, 9));
    auto& calendarService = service({folder.path()});
    calendarService.requestAccess();
    ASSERT_TRUE(calendarService.hasAccess.get());
    ASSERT_EQ(calendarService.todayEvents.get().size(), 1u);
    EXPECT_EQ(calendarService.todayEvents.get()[0].id, "good");
    EXPECT_THAT(logLines, Contains(HasSubstr(corrupt.string())));
}

TEST_F(CalendarServiceTest, ChecksStopWithStopPollingOrWhenTheServiceIsGone) {
    folder.write("calendar.ics",
                 ics::calendar(ics::event("a", "A", ":20250310T090000Z", ":20250310T100000Z", kAttendee)));
    scheduler.manualClock().set(berlin(10, 9, 50));
    auto& calendarService = service({folder.path()});
    calendarService.requestAccess();
    ASSERT_TRUE(calendarService.hasAccess.get());
    EXPECT_EQ(scheduler.pendingTimers(), 1u);
    calendarService.stopPolling();
    scheduler.advance(20min);
    EXPECT_EQ(calendarService.trigger.get().kind(), MeetingTrigger::Kind::none);

    calendarService.requestAccess();
    ASSERT_TRUE(calendarService.hasAccess.get());
    EXPECT_EQ(calendarService.trigger.get().kind(), MeetingTrigger::Kind::active);
    calendar.reset();
    EXPECT_EQ(scheduler.pendingTimers(), 0u);
    scheduler.advance(2h);
}

TEST_F(CalendarServiceTest, AFetchOnARunnerIsPublishedWholeOnTheMainThreadAndCheckedAtOnce) {
    folder.write("calendar.ics",
                 ics::calendar(ics::event("a", "A", ":20250310T090000Z", ":20250310T100000Z", kAttendee)));
    scheduler.manualClock().set(berlin(10, 10, 10));
    const auto grantWith = [&](testsupport::ManualTaskRunner*& runner) -> CalendarService& {
        auto ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
        runner = ownRunner.get();
        auto log = [this](LogLevel, const std::string& line) { logLines.push_back(line); };
        calendar = std::make_unique<CalendarService>(
            std::make_unique<platform::IcalEventStore>(std::vector<std::filesystem::path>{folder.path()}, log),
            scheduler, log, std::move(ownRunner));
        calendar->requestAccess();
        runner->runAll();
        scheduler.runPending();
        EXPECT_TRUE(calendar->hasAccess.get());
        return *calendar;
    };

    testsupport::ManualTaskRunner* runner = nullptr;
    auto& calendarService = grantWith(runner);
    // The store is read only on the runner.
    EXPECT_THAT(calendarService.todayEvents.get(), IsEmpty());
    ASSERT_EQ(runner->pending(), 1u);
    ASSERT_TRUE(runner->runAll());
    EXPECT_THAT(calendarService.todayEvents.get(), IsEmpty()) << "published off the main thread";

    // The running meeting is announced when the list arrives, not at the next 30 s check.
    scheduler.runPending();
    ASSERT_EQ(calendarService.todayEvents.get().size(), 1u);
    EXPECT_EQ(calendarService.trigger.get().kind(), MeetingTrigger::Kind::active);
    EXPECT_THAT(logLines, Contains("Fetched 1 events for today/tomorrow"));

    // A fetch that ends after the service is gone publishes nothing.
    calendarService.refreshEvents();
    runner->runAll();
    logLines.clear();
    calendar.reset();
    scheduler.runPending();
    EXPECT_THAT(logLines, IsEmpty());
}

// A calendar the test edits while the service runs. It says whether it can
// tell a change, counts the fetches, and notes every call made outside a job
// of the runner it is given (the calls the main thread would wait for).
class EditableCalendar final : public platform::EventStore {
public:
    struct State {
        std::vector<platform::StoredEvent> events;
        bool tellsChanges = true;
        unsigned version = 0;
        int fetches = 0;
        std::vector<std::string> callsOutsideAJob;
        const testsupport::ManualTaskRunner* runner = nullptr;

        void add(const std::string& id, TimePoint start) {
            platform::StoredEvent event;
            event.identifier = id;
            event.title = id;
            event.startDate = start;
            event.endDate = start + 30min;
            event.attendees = {{"Ann", "mailto:ann@example.org"}};
            events.push_back(event);
            ++version;
        }
    };
    explicit EditableCalendar(State& state) : state_(state) {}

    bool requestFullAccessToEvents() override {
        note("requestFullAccessToEvents");
        return true;
    }
    platform::EventAuthorizationStatus authorizationStatus() const override {
        note("authorizationStatus");
        return platform::EventAuthorizationStatus::fullAccess;
    }
    std::vector<platform::StoredEvent> events(TimePoint start, TimePoint end) const override {
        note("events");
        ++state_.fetches;
        std::vector<platform::StoredEvent> overlapping;
        for (const auto& event : state_.events)
            if (event.startDate < end && event.endDate > start) overlapping.push_back(event);
        return overlapping;
    }
    std::optional<std::string> changeStamp() const override {
        note("changeStamp");
        if (!state_.tellsChanges) return std::nullopt;
        return std::to_string(state_.version);
    }

private:
    void note(const std::string& call) const {
        if (state_.runner && !state_.runner->runningJob()) state_.callsOutsideAJob.push_back(call);
    }
    State& state_;
};

class CalendarServiceRefreshTest : public CalendarServiceTest {
protected:
    CalendarService& serviceOver(EditableCalendar::State& state, bool withRunner = false) {
        std::unique_ptr<testsupport::ManualTaskRunner> ownRunner;
        if (withRunner) {
            ownRunner = std::make_unique<testsupport::ManualTaskRunner>();
            runner = ownRunner.get();
            state.runner = runner;
        }
        calendar = std::make_unique<CalendarService>(
            std::make_unique<EditableCalendar>(state), scheduler,
            [this](LogLevel, const std::string& line) { logLines.push_back(line); }, std::move(ownRunner));
        return *calendar;
    }
    [[nodiscard]] std::vector<std::string> listed() const {
        std::vector<std::string> ids;
        for (const auto& event : calendar->todayEvents.get()) ids.push_back(event.id);
        return ids;
    }
    // Hands every finished job back and starts what waited for it, until
    // nothing is left to run.
    void settle() {
        while (runner->runAll()) scheduler.runPending();
    }

    testsupport::ManualTaskRunner* runner = nullptr;
};

TEST_F(CalendarServiceRefreshTest, AServiceThatRunsPastMidnightListsTheNewDay) {
    EditableCalendar::State state;
    state.add("today", berlin(10, 15));
    state.add("day after tomorrow", berlin(12, 0, 0, 30));
    state.add("in three days", berlin(13, 9));
    scheduler.manualClock().set(berlin(10, 23, 58));
    auto& calendarService = serviceOver(state);
    calendarService.requestAccess();
    EXPECT_THAT(listed(), ElementsAre("today"));

    // The first check after midnight reads the new day, long before a
    // 5-minute fetch would; days later the service still follows the days,
    // and a meeting just after midnight is caught.
    scheduler.advance(2min);
    EXPECT_THAT(listed(), ElementsAre("day after tomorrow"));
    scheduler.advance(24h + 30s);
    EXPECT_THAT(listed(), ElementsAre("day after tomorrow", "in three days"));
    EXPECT_EQ(calendarService.currentMeeting.get().value_or(CalendarEvent{}).id, "day after tomorrow");
}

TEST_F(CalendarServiceRefreshTest, AChangeShowsAtTheNextCheckOrWithinFiveMinutesWhenTheStoreCannotTell) {
    struct Case {
        const char* name;
        bool tellsChanges;
        platform::Seconds listedAfter;
    } cases[] = {
        {"a store that tells changes", true, 30s},
        {"a store that cannot tell", false, 5min},
    };
    for (const auto& c : cases) {
        EditableCalendar::State state;
        state.tellsChanges = c.tellsChanges;
        state.add("first", berlin(10, 15));
        scheduler.manualClock().set(berlin(10, 9));
        auto& calendarService = serviceOver(state);
        calendarService.requestAccess();
        scheduler.advance(10s);
        state.add("added", berlin(10, 11));
        state.events.front().startDate = berlin(10, 16);  // moved
        state.events.front().endDate = berlin(10, 17);
        scheduler.advance(c.listedAfter - 10s - 1s);
        EXPECT_THAT(listed(), ElementsAre("first")) << c.name;
        scheduler.advance(1s);
        EXPECT_THAT(listed(), ElementsAre("added", "first")) << c.name;
        EXPECT_EQ(calendarService.todayEvents.get().back().startDate, berlin(10, 16)) << c.name;
        state.events.clear();  // deleted
        ++state.version;
        scheduler.advance(c.listedAfter);
        EXPECT_THAT(listed(), IsEmpty()) << c.name;
    }

    // A store whose stamp stands still is read only every 5 minutes.
    EditableCalendar::State quiet;
    scheduler.manualClock().set(berlin(10, 9));
    serviceOver(quiet).requestAccess();
    scheduler.advance(1h);
    EXPECT_EQ(quiet.fetches, 13);
}

TEST_F(CalendarServiceRefreshTest, TheStoreIsAskedOnlyOnTheRunnerAndTheAnswerArrivesOnTheMainThread) {
    EditableCalendar::State state;
    state.add("standup", berlin(10, 9, 10));
    scheduler.manualClock().set(berlin(10, 9));
    auto& calendarService = serviceOver(state, true);
    std::vector<bool> answers;
    calendarService.requestAccess([&](bool granted) { answers.push_back(granted); });
    EXPECT_THAT(answers, IsEmpty());
    EXPECT_EQ(calendarService.authorizationStatus(), platform::EventAuthorizationStatus::denied);
    ASSERT_EQ(runner->pending(), 1u);
    runner->runAll();
    EXPECT_THAT(answers, IsEmpty()) << "answered off the main thread";
    scheduler.runPending();
    EXPECT_THAT(answers, ElementsAre(true));
    EXPECT_TRUE(calendarService.hasAccess.get());
    settle();
    EXPECT_THAT(listed(), ElementsAre("standup"));

    for (int minute = 0; minute < 12; ++minute) {
        scheduler.advance(30s);
        settle();
        if (minute == 3) state.add("added", berlin(10, 11));
    }
    EXPECT_THAT(listed(), ElementsAre("standup", "added"));
    EXPECT_EQ(calendarService.authorizationStatus(), platform::EventAuthorizationStatus::fullAccess);
    EXPECT_THAT(state.callsOutsideAJob, IsEmpty());
}

TEST_F(CalendarServiceRefreshTest, FetchesNeverOverlapAndAReasonThatArrivesMeanwhileIsServedAfter) {
    EditableCalendar::State state;
    state.add("first", berlin(10, 15));
    scheduler.manualClock().set(berlin(10, 9));
    auto& calendarService = serviceOver(state, true);
    calendarService.requestAccess();
    runner->runAll();
    scheduler.runPending();
    ASSERT_EQ(runner->pending(), 1u);  // the first fetch, slow to start

    // Ticks, a day change and explicit refreshes all wait for it.
    calendarService.refreshEvents();
    scheduler.advance(15h);
    EXPECT_EQ(runner->pending(), 1u);
    EXPECT_EQ(state.fetches, 0);

    runner->runAll();
    state.add("added while the fetch was handed back", berlin(11, 9));
    scheduler.runPending();
    EXPECT_THAT(listed(), ElementsAre("first"));
    EXPECT_EQ(runner->pending(), 1u) << "the waiting reason, served after";
    settle();
    EXPECT_THAT(listed(), ElementsAre("added while the fetch was handed back"));
    EXPECT_EQ(state.fetches, 2);
}

// Each 30 s check is told as it begins, numbered, before it asks the store
// anything; one that begins while the store is still at an earlier job says
// so. The check at the grant is no 30 s check.
TEST_F(CalendarServiceRefreshTest, EachCheckIsToldAsItBeginsBeforeItAsksTheStore) {
    EditableCalendar::State state;
    state.add("first", berlin(10, 15));
    scheduler.manualClock().set(berlin(10, 9));
    auto& calendarService = serviceOver(state, true);
    std::vector<std::string> told;
    calendarService.onCheckStart([&](std::uint64_t check, bool storeBusy) {
        told.push_back(std::to_string(check) + (storeBusy ? " busy, " : ", ") + std::to_string(runner->pending()) +
                       " pending");
    });
    calendarService.requestAccess();
    settle();
    EXPECT_THAT(told, IsEmpty());
    scheduler.advance(30s);
    EXPECT_THAT(told, ElementsAre("1, 0 pending"));
    EXPECT_EQ(runner->pending(), 1u) << "the check's read, after it was told";
    scheduler.advance(30s);
    settle();
    scheduler.advance(30s);
    EXPECT_THAT(told, ElementsAre("1, 0 pending", "2 busy, 1 pending", "3, 0 pending"));
}

}  // namespace
