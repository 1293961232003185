#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "platform/calendar/IcalEventStore.h"
#include "platform/calendar/LocalCalendar.h"
#include "platform/foundation/UtcStamp.h"
#include "tests/platform/calendar/IcsFixtures.h"
#include "tests/platform/calendar/InChildProcess.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace std::chrono;
using calendartest::inChildProcess;
using platform::EventAuthorizationStatus;
using platform::IcalEventStore;
using platform::LogLevel;
using platform::StoredEvent;
using platform::TimePoint;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

TimePoint utc(int y, unsigned m, unsigned d, int hour, int minute = 0) {
    return sys_days(year{y} / month{m} / day{d}) + hours(hour) + minutes(minute);
}

// The local machine runs on Berlin time; 10 and 11 March 2025 are the days asked for.
class IcalEventStoreTest : public ::testing::Test {
protected:
    IcalEventStoreTest() { environment.set("TZ", "Europe/Berlin"); }

    IcalEventStore store(std::vector<std::filesystem::path> sources) {
        return IcalEventStore(std::move(sources),
                              [this](LogLevel, const std::string& line) { logLines.push_back(line); });
    }
    std::vector<StoredEvent> twoDays(const std::vector<std::filesystem::path>& sources) {
        return store(sources).events(spanStart, spanEnd);
    }

    ScopedEnvironment environment;
    ics::ScratchFolder folder;
    std::vector<std::string> logLines;
    const TimePoint spanStart = utc(2025, 3, 9, 23);
    const TimePoint spanEnd = utc(2025, 3, 11, 23);
};

struct Occurrence {
    std::string id;
    TimePoint start;
    TimePoint end;
    bool operator==(const Occurrence&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Occurrence& o) {
        return out << o.id << " " << o.start.time_since_epoch().count() << "-" << o.end.time_since_epoch().count();
    }
};

std::vector<Occurrence> occurrences(const std::vector<StoredEvent>& events) {
    std::vector<Occurrence> result;
    for (const auto& event : events) result.push_back({event.identifier.value_or("?"), event.startDate, event.endDate});
    std::sort(result.begin(), result.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    return result;
}

TEST_F(IcalEventStoreTest, GrantsAccessWhileOneSourceCanBeRead) {
    const auto file = folder.write("work.ics", ics::calendar(""));
    const auto missing = folder.path() / "missing.ics";
    struct Case {
        const char* name;
        std::vector<std::filesystem::path> sources;
        EventAuthorizationStatus status;
    } cases[] = {
        {"no source", {}, EventAuthorizationStatus::denied},
        {"a missing file", {missing}, EventAuthorizationStatus::denied},
        {"a missing folder", {folder.path() / "nowhere"}, EventAuthorizationStatus::denied},
        {"a readable file after a missing one", {missing, file}, EventAuthorizationStatus::fullAccess},
        {"a readable folder", {folder.path()}, EventAuthorizationStatus::fullAccess},
    };
    for (const auto& c : cases) {
        auto events = store(c.sources);
        EXPECT_EQ(events.authorizationStatus(), c.status) << c.name;
        EXPECT_EQ(events.requestFullAccessToEvents(), c.status == EventAuthorizationStatus::fullAccess) << c.name;
    }
}

TEST_F(IcalEventStoreTest, ReadsWhatEachEventSaysAboutItself) {
    folder.write("named.ics",
                 ics::calendar(ics::event("sync@example.org", "Weekly sync", ":20250310T090000Z", ":20250310T100000Z",
                                          "DESCRIPTION:Agenda first\n"
                                          "LOCATION:Room 4\n"
                                          "URL:https://example.org/sync\n"
                                          "ATTENDEE;CN=Ann Lee:mailto:ann@example.org\n"
                                          "ATTENDEE;CN=\"\":mailto:nameless@example.org\n"
                                          "ATTENDEE:mailto:bob@example.org\n"),
                               "Work"));
    folder.write("home/personal.ics", ics::calendar(ics::event("", "", ":20250310T120000Z", ":20250310T130000Z")));

    const auto events = twoDays({folder.path()});
    ASSERT_EQ(events.size(), 2u);
    const auto& sync = events[1].identifier ? events[1] : events[0];
    const auto& bare = events[1].identifier ? events[0] : events[1];

    EXPECT_EQ(sync.identifier, "sync@example.org");
    EXPECT_EQ(sync.title, "Weekly sync");
    EXPECT_EQ(sync.notes, "Agenda first");
    EXPECT_EQ(sync.location, "Room 4");
    EXPECT_EQ(sync.url, "https://example.org/sync");
    EXPECT_EQ(sync.calendarTitle, "Work");
    ASSERT_EQ(sync.attendees.size(), 3u);
    EXPECT_EQ(sync.attendees[0].name, "Ann Lee");
    EXPECT_EQ(sync.attendees[0].url, "mailto:ann@example.org");
    EXPECT_EQ(sync.attendees[1].name, "");
    EXPECT_EQ(sync.attendees[2].name, std::nullopt);
    EXPECT_EQ(sync.attendees[2].url, "mailto:bob@example.org");

    EXPECT_EQ(bare.identifier, std::nullopt);
    EXPECT_EQ(bare.title, std::nullopt);
    EXPECT_EQ(bare.notes, std::nullopt);
    EXPECT_EQ(bare.url, std::nullopt);
    EXPECT_TRUE(bare.attendees.empty());
    EXPECT_EQ(bare.calendarTitle, "personal");
}

TEST_F(IcalEventStoreTest, TurnsEveryKindOfTimeIntoAPointInTime) {
    const std::string zone =
        "BEGIN:VTIMEZONE\nTZID:Office Time\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
        "TZOFFSETFROM:+0530\nTZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n";
    struct Case {
        const char* uid;
        const char* start;
        const char* end;
        const char* more;
        TimePoint expectedStart;
        TimePoint expectedEnd;
        bool allDay;
    } cases[] = {
        {"utc", ":20250310T090000Z", ":20250310T093000Z", "", utc(2025, 3, 10, 9), utc(2025, 3, 10, 9, 30), false},
        {"file zone", ";TZID=Office Time:20250310T090000", ";TZID=Office Time:20250310T100000", "",
         utc(2025, 3, 10, 3, 30), utc(2025, 3, 10, 4, 30), false},
        {"system zone", ";TZID=America/New_York:20250310T090000", ";TZID=America/New_York:20250310T093000", "",
         utc(2025, 3, 10, 13), utc(2025, 3, 10, 13, 30), false},
        {"floating", ":20250310T090000", ":20250310T100000", "", utc(2025, 3, 10, 8), utc(2025, 3, 10, 9), false},
        {"duration", ":20250310T090000Z", "", "DURATION:PT45M\n", utc(2025, 3, 10, 9), utc(2025, 3, 10, 9, 45), false},
        {"no end", ":20250310T090000Z", "", "", utc(2025, 3, 10, 9), utc(2025, 3, 10, 9), false},
        {"all day", ";VALUE=DATE:20250311", ";VALUE=DATE:20250312", "", utc(2025, 3, 10, 23), utc(2025, 3, 11, 23),
         true},
        {"all day without end", ";VALUE=DATE:20250311", "", "", utc(2025, 3, 10, 23), utc(2025, 3, 11, 23), true},
    };
    std::string body = zone;
    for (const auto& c : cases) body += ics::event(c.uid, "Timed", c.start, c.end, c.more);
    folder.write("times.ics", ics::calendar(body));

    const auto events = twoDays({folder.path() / "times.ics"});
    ASSERT_EQ(events.size(), std::size(cases));
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].identifier, cases[i].uid);
        EXPECT_EQ(events[i].startDate, cases[i].expectedStart) << cases[i].uid;
        EXPECT_EQ(events[i].endDate, cases[i].expectedEnd) << cases[i].uid;
        EXPECT_EQ(events[i].isAllDay, cases[i].allDay) << cases[i].uid;
    }
}

TEST_F(IcalEventStoreTest, ExpandsRecurringEventsIntoOccurrencesOfTheirOwn) {
    // Daily at 09:00 Berlin time from 8 March: the 10th is moved to 11:00, the
    // 11th is excluded and an extra occurrence is added on the 11th at 15:00.
    const std::string body =
        ics::event("daily", "Standup", ";TZID=Europe/Berlin:20250308T090000", ";TZID=Europe/Berlin:20250308T091500",
                   "RRULE:FREQ=DAILY\n"
                   "EXDATE;TZID=Europe/Berlin:20250311T090000\n"
                   "RDATE;TZID=Europe/Berlin:20250311T150000\n") +
        ics::event("daily", "Standup (moved)", ";TZID=Europe/Berlin:20250310T110000",
                   ";TZID=Europe/Berlin:20250310T113000", "RECURRENCE-ID;TZID=Europe/Berlin:20250310T090000\n") +
        ics::event("weekly", "Planning", ":20250303T120000Z", ":20250303T130000Z", "RRULE:FREQ=WEEKLY;COUNT=3\n") +
        ics::event("ended", "Old series", ":20250301T120000Z", ":20250301T130000Z",
                   "RRULE:FREQ=DAILY;UNTIL=20250305T000000Z\n");
    folder.write("series.ics", ics::calendar(body));

    EXPECT_THAT(occurrences(twoDays({folder.path()})),
                ElementsAre(Occurrence{"daily#20250310T080000Z", utc(2025, 3, 10, 10), utc(2025, 3, 10, 10, 30)},
                            Occurrence{"weekly#20250310T120000Z", utc(2025, 3, 10, 12), utc(2025, 3, 10, 13)},
                            Occurrence{"daily#20250311T140000Z", utc(2025, 3, 11, 14), utc(2025, 3, 11, 14, 15)}));
}

TEST_F(IcalEventStoreTest, WeeklySeriesInAnotherZoneFollowsThatZonesClockChange) {
    // New York moved its clocks on 9 March, Berlin only on 30 March: the
    // 09:00 meeting is at 15:00 in Berlin on 3 March and at 14:00 on the 10th.
    folder.write("ny.ics",
                 ics::calendar(ics::event("ny", "Call with New York", ";TZID=America/New_York:20250303T090000",
                                          ";TZID=America/New_York:20250303T100000", "RRULE:FREQ=WEEKLY;BYDAY=MO\n")));
    EXPECT_THAT(occurrences(twoDays({folder.path()})),
                ElementsAre(Occurrence{"ny#20250310T130000Z", utc(2025, 3, 10, 13), utc(2025, 3, 10, 14)}));
}

TEST_F(IcalEventStoreTest, ZonesGivenByNameAloneTakeTheSystemsZoneOrLocalTime) {
    // On Tokyo time, which changes no clock, local time differs from every zone below.
    environment.set("TZ", "Asia/Tokyo");
    const auto nameOnly = [](const std::string& tzid, const std::string& more = "") {
        return "BEGIN:VTIMEZONE\nTZID:" + tzid + "\n" + more + "END:VTIMEZONE\n";
    };
    // An hour-long series from 09:00 wall time on `day` in `tzid`.
    const auto series = [](const std::string& uid, const std::string& tzid, const std::string& day,
                           const std::string& rule, const std::string& more = "") {
        return ics::event(uid, "", ";TZID=" + tzid + ":" + day + "T090000", ";TZID=" + tzid + ":" + day + "T100000",
                          "RRULE:" + rule + "\n" + more);
    };
    const std::string officeTime =
        "BEGIN:VTIMEZONE\nTZID:Office Time\nBEGIN:STANDARD\nDTSTART:19700101T000000\n"
        "TZOFFSETFROM:+0530\nTZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n";
    const auto hour = [](const std::string& id, TimePoint start) { return Occurrence{id, start, start + hours(1)}; };
    // A zone file outside the system's zone folder, named by a path that leads there from that folder.
    std::filesystem::copy_file("/usr/share/zoneinfo/Asia/Kolkata", folder.path() / "Elsewhere");
    const std::string outside = "../../.." + (folder.path() / "Elsewhere").string();
    const std::string olderOutside = "/freeassociation.sourceforge.net/Tzfile/" + outside;
    const std::string versionedOutside = "/citadel.org/20190914_1/" + outside;
    struct Row {
        const char* name;
        std::string body;
        TimePoint from;
        TimePoint to;
        std::vector<Occurrence> expected;
        const char* localZone;  // the zone whose times are read as local time, with one log line
    };
    // The expected UTC times were computed once with Python's zoneinfo over
    // the system's zone data, not with this reader, for example
    // datetime(2025, 3, 9, 9, tzinfo=ZoneInfo("America/Los_Angeles")).astimezone(timezone.utc)
    // gives 2025-03-09 16:00 UTC. Each series crosses its zone's clock change.
    const Row rows[] = {
        {"Los Angeles, TZID alone",
         nameOnly("America/Los_Angeles") + series("la", "America/Los_Angeles", "20250301", "FREQ=DAILY"),
         utc(2025, 3, 8, 12),
         utc(2025, 3, 10, 12),
         {hour("la#20250308T170000Z", utc(2025, 3, 8, 17)), hour("la#20250309T160000Z", utc(2025, 3, 9, 16))},
         nullptr},
        {"Berlin with X-LIC-LOCATION",
         nameOnly("Europe/Berlin", "X-LIC-LOCATION:Europe/Berlin\n") +
             series("berlin", "Europe/Berlin", "20251006", "FREQ=WEEKLY;BYDAY=MO"),
         utc(2025, 10, 20, 0),
         utc(2025, 10, 28, 0),
         {hour("berlin#20251020T070000Z", utc(2025, 10, 20, 7)), hour("berlin#20251027T080000Z", utc(2025, 10, 27, 8))},
         nullptr},
        {"New York with TZURL",
         nameOnly("America/New_York", "TZURL:http://tzurl.org/zoneinfo-outlook/America/New_York\n") +
             series("ny", "America/New_York", "20251025", "FREQ=DAILY"),
         utc(2025, 11, 1, 0),
         utc(2025, 11, 3, 0),
         {hour("ny#20251101T130000Z", utc(2025, 11, 1, 13)), hour("ny#20251102T140000Z", utc(2025, 11, 2, 14))},
         nullptr},
        {"Sydney, TZID alone",
         nameOnly("Australia/Sydney") + series("sydney", "Australia/Sydney", "20250324", "FREQ=WEEKLY"),
         utc(2025, 3, 30, 0),
         utc(2025, 4, 8, 0),
         {hour("sydney#20250330T220000Z", utc(2025, 3, 30, 22)), hour("sydney#20250406T230000Z", utc(2025, 4, 6, 23))},
         nullptr},
        {"UTC",
         nameOnly("UTC") + series("utc", "UTC", "20250325", "FREQ=DAILY"),
         utc(2025, 3, 29, 0),
         utc(2025, 3, 31, 0),
         {hour("utc#20250329T090000Z", utc(2025, 3, 29, 9)), hour("utc#20250330T090000Z", utc(2025, 3, 30, 9))},
         nullptr},
        {"Etc/UTC",
         nameOnly("Etc/UTC") + series("etc", "Etc/UTC", "20250325", "FREQ=DAILY"),
         utc(2025, 3, 29, 0),
         utc(2025, 3, 31, 0),
         {hour("etc#20250329T090000Z", utc(2025, 3, 29, 9)), hour("etc#20250330T090000Z", utc(2025, 3, 30, 9))},
         nullptr},
        {"a known X-LIC-LOCATION under an unknown TZID",
         nameOnly("Pacific Time", "X-LIC-LOCATION:America/Los_Angeles\n") +
             series("pacific", "Pacific Time", "20250301", "FREQ=DAILY"),
         utc(2025, 3, 8, 12),
         utc(2025, 3, 10, 12),
         {hour("pacific#20250308T170000Z", utc(2025, 3, 8, 17)), hour("pacific#20250309T160000Z", utc(2025, 3, 9, 16))},
         nullptr},
        {"libical's own name for a zone",
         nameOnly("/freeassociation.sourceforge.net/America/New_York") +
             series("prefixed", "/freeassociation.sourceforge.net/America/New_York", "20251025", "FREQ=DAILY"),
         utc(2025, 11, 1, 0),
         utc(2025, 11, 3, 0),
         {hour("prefixed#20251101T130000Z", utc(2025, 11, 1, 13)),
          hour("prefixed#20251102T140000Z", utc(2025, 11, 2, 14))},
         nullptr},
        // Older libical's name and a calendar server's, which carries its zone data's version.
        {"libical's older name for a zone",
         nameOnly("/freeassociation.sourceforge.net/Tzfile/Europe/Berlin") +
             series("tzfile", "/freeassociation.sourceforge.net/Tzfile/Europe/Berlin", "20251006",
                    "FREQ=WEEKLY;BYDAY=MO"),
         utc(2025, 10, 20, 0),
         utc(2025, 10, 28, 0),
         {hour("tzfile#20251020T070000Z", utc(2025, 10, 20, 7)), hour("tzfile#20251027T080000Z", utc(2025, 10, 27, 8))},
         nullptr},
        {"a name with the zone data's version",
         nameOnly("/citadel.org/20190914_1/Europe/Berlin") +
             series("versioned", "/citadel.org/20190914_1/Europe/Berlin", "20250325", "FREQ=DAILY"),
         utc(2025, 3, 29, 0),
         utc(2025, 3, 31, 0),
         {hour("versioned#20250329T080000Z", utc(2025, 3, 29, 8)),
          hour("versioned#20250330T070000Z", utc(2025, 3, 30, 7))},
         nullptr},
        {"an unknown name",
         nameOnly("Olympus Mons", "X-LIC-LOCATION:Mars/Olympus_Mons\n") +
             series("mars", "Olympus Mons", "20250325", "FREQ=DAILY"),
         utc(2025, 3, 29, 0),
         utc(2025, 3, 31, 0),
         {hour("mars#20250329T000000Z", utc(2025, 3, 29, 0)), hour("mars#20250330T000000Z", utc(2025, 3, 30, 0))},
         "Olympus Mons"},
        {"a name that leads out of the zone folder",
         nameOnly(outside) + series("out", outside, "20250325", "FREQ=DAILY"),
         utc(2025, 3, 29, 0),
         utc(2025, 3, 31, 0),
         {hour("out#20250329T000000Z", utc(2025, 3, 29, 0)), hour("out#20250330T000000Z", utc(2025, 3, 30, 0))},
         outside.c_str()},
        // libical takes the zone's name from after the prefix and the version: that part leads out.
        {"an older libical name that leads out of the zone folder",
         nameOnly(olderOutside) + series("tzfile-out", olderOutside, "20250325", "FREQ=DAILY"),
         utc(2025, 3, 29, 0),
         utc(2025, 3, 31, 0),
         {hour("tzfile-out#20250329T000000Z", utc(2025, 3, 29, 0)),
          hour("tzfile-out#20250330T000000Z", utc(2025, 3, 30, 0))},
         olderOutside.c_str()},
        {"a versioned name that leads out of the zone folder",
         nameOnly(versionedOutside) + series("versioned-out", versionedOutside, "20250325", "FREQ=DAILY"),
         utc(2025, 3, 29, 0),
         utc(2025, 3, 31, 0),
         {hour("versioned-out#20250329T000000Z", utc(2025, 3, 29, 0)),
          hour("versioned-out#20250330T000000Z", utc(2025, 3, 30, 0))},
         versionedOutside.c_str()},
        // A Windows name, with an empty block or none, is read in the zone ICU maps it to.
        {"a Windows name given by name alone",
         nameOnly("Eastern Standard Time") + series("est", "Eastern Standard Time", "20251025", "FREQ=DAILY"),
         utc(2025, 11, 1, 0),
         utc(2025, 11, 3, 0),
         {hour("est#20251101T130000Z", utc(2025, 11, 1, 13)), hour("est#20251102T140000Z", utc(2025, 11, 2, 14))},
         nullptr},
        {"a Windows name without a block",
         series("est", "Eastern Standard Time", "20251025", "FREQ=DAILY"),
         utc(2025, 11, 1, 0),
         utc(2025, 11, 3, 0),
         {hour("est#20251101T130000Z", utc(2025, 11, 1, 13)), hour("est#20251102T140000Z", utc(2025, 11, 2, 14))},
         nullptr},
        {"an unknown name without a block",
         series("mars", "Olympus Mons", "20250325", "FREQ=DAILY"),
         utc(2025, 3, 29, 0),
         utc(2025, 3, 31, 0),
         {hour("mars#20250329T000000Z", utc(2025, 3, 29, 0)), hour("mars#20250330T000000Z", utc(2025, 3, 30, 0))},
         "Olympus Mons"},
        // The file's own definition of a zone wins over an empty block of the same name.
        {"empty blocks beside a full one",
         nameOnly("America/New_York") + nameOnly("Office Time") + officeTime +
             series("ny", "America/New_York", "20251025", "FREQ=DAILY") +
             ics::event("office", "", ";TZID=Office Time:20251101T090000", ";TZID=Office Time:20251101T100000"),
         utc(2025, 11, 1, 0),
         utc(2025, 11, 3, 0),
         {hour("office", utc(2025, 11, 1, 3, 30)), hour("ny#20251101T130000Z", utc(2025, 11, 1, 13)),
          hour("ny#20251102T140000Z", utc(2025, 11, 2, 14))},
         nullptr},
        // 1 November is excluded; 2 November, after the change, is moved from 09:00 to 11:00.
        {"an exclusion and a moved occurrence",
         nameOnly("America/New_York") +
             series("moved", "America/New_York", "20251030", "FREQ=DAILY",
                    "EXDATE;TZID=America/New_York:20251101T090000\n") +
             ics::event("moved", "", ";TZID=America/New_York:20251102T110000", ";TZID=America/New_York:20251102T120000",
                        "RECURRENCE-ID;TZID=America/New_York:20251102T090000\n"),
         utc(2025, 10, 31, 0),
         utc(2025, 11, 4, 0),
         {hour("moved#20251031T130000Z", utc(2025, 10, 31, 13)), hour("moved#20251102T140000Z", utc(2025, 11, 2, 16)),
          hour("moved#20251103T140000Z", utc(2025, 11, 3, 14))},
         nullptr},
    };
    for (const auto& row : rows) {
        logLines.clear();
        const auto file =
            folder.write(std::string("row-") + std::to_string(&row - rows) + ".ics", ics::calendar(row.body));
        EXPECT_THAT(occurrences(store({file}).events(row.from, row.to)), ::testing::ElementsAreArray(row.expected))
            << row.name;
        if (row.localZone == nullptr) {
            EXPECT_THAT(logLines, ::testing::IsEmpty()) << row.name;
        } else {
            EXPECT_THAT(logLines, ElementsAre("Read the times in the time zone \"" + std::string(row.localZone) +
                                              "\" in " + file.string() +
                                              " as local time: neither the file nor the system's zone database "
                                              "defines it"))
                << row.name;
        }
    }
}

TEST_F(IcalEventStoreTest, ZoneNamesOpenNoFileOutsideTheZoneDatabase) {
    // On Tokyo time (+09:00 all year) local time differs from every zone below.
    environment.set("TZ", "Asia/Tokyo");
    const auto fifo = folder.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string upFromZoneFolder = "../../.." + fifo.string();
    // A daily series at 10:00 wall time from 1 June 2025 with each date
    // property that names a zone: the 2nd is excluded, the 3rd moved to 12:00
    // and the 5th added. libical reads DUE by itself too.
    const auto series = [](const std::string& tzid) {
        const std::string zoned = ";TZID=" + tzid + ":";
        return ics::event("s", "", zoned + "20250601T100000", zoned + "20250601T110000",
                          "RRULE:FREQ=DAILY;COUNT=3\nEXDATE" + zoned + "20250602T100000\nRDATE" + zoned +
                              "20250605T100000\n") +
               ics::event("s", "", zoned + "20250603T120000", zoned + "20250603T130000",
                          "RECURRENCE-ID" + zoned + "20250603T100000\n") +
               "BEGIN:VTODO\nUID:t\nDUE" + zoned + "20250604T100000\nEND:VTODO\n";
    };
    // Its occurrences when 10:00 on those days is `hour`:`minute` UTC.
    const auto seriesAt = [](int hour, int minute) {
        const auto at = [&](int day, int later) {
            return platform::utcStamp(utc(2025, 6, static_cast<unsigned>(day), hour + later, minute));
        };
        return std::vector<std::string>{"s#" + at(1, 0) + " " + at(1, 0) + " " + at(1, 1),
                                        "s#" + at(3, 0) + " " + at(3, 2) + " " + at(3, 3),
                                        "s#" + at(5, 0) + " " + at(5, 0) + " " + at(5, 1)};
    };
    const auto inLocalTime = seriesAt(1, 0);
    const std::string officeTime =
        "BEGIN:VTIMEZONE\nTZID:Office Time\nBEGIN:STANDARD\nDTSTART;TZID=" + upFromZoneFolder +
        ":19700101T000000\nTZOFFSETFROM:+0530\nTZOFFSETTO:+0530\nEND:STANDARD\nEND:VTIMEZONE\n";
    const auto corpus = std::filesystem::path(WRENLY_SOURCE_DIR) / "tests/fixtures/calendars";
    const auto contents = [](const std::filesystem::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Row {
        std::string tzid;  // the zone named, read as local time with one log line when `local`
        std::string text;
        std::vector<std::string> expected;
        bool local;
        TimePoint from = utc(2025, 5, 31, 0);
        TimePoint to = utc(2025, 6, 7, 0);
    };
    // The UTC times of the named zones were computed with Python's zoneinfo
    // over the system's zone data, for example
    // datetime(2025, 6, 1, 10, tzinfo=ZoneInfo("America/Port-au-Prince")).astimezone(timezone.utc)
    // gives 14:00 UTC. A Windows name's are those of the zone it stands for,
    // computed so: America/New_York 14:00, Europe/Berlin 08:00 and
    // Asia/Kolkata 04:30 UTC (ICU names Kolkata by its older name, Calcutta).
    std::vector<Row> rows = {
        {upFromZoneFolder, ics::calendar(series(upFromZoneFolder)), inLocalTime, true},
        {"/freeassociation.sourceforge.net/" + upFromZoneFolder,
         ics::calendar(series("/freeassociation.sourceforge.net/" + upFromZoneFolder)), inLocalTime, true},
        {"/citadel.org/20190914_1/" + upFromZoneFolder,
         ics::calendar(series("/citadel.org/20190914_1/" + upFromZoneFolder)), inLocalTime, true},
        {fifo.string(), ics::calendar(series(fifo.string())), inLocalTime, true},
        {"/dev/stdin", ics::calendar(series("/dev/stdin")), inLocalTime, true},
        // Windows names, which no zone folder holds, stand for the zones ICU maps them to.
        {"Eastern Standard Time", ics::calendar(series("Eastern Standard Time")), seriesAt(14, 0), false},
        {"W. Europe Standard Time", ics::calendar(series("W. Europe Standard Time")), seriesAt(8, 0), false},
        {"India Standard Time", ics::calendar(series("India Standard Time")), seriesAt(4, 30), false},
        {"Nowhere Standard Time", ics::calendar(series("Nowhere Standard Time")), inLocalTime, true},
        {"Europe/Berlin", ics::calendar(series("Europe/Berlin")), seriesAt(8, 0), false},
        {"Etc/GMT+5", ics::calendar(series("Etc/GMT+5")), seriesAt(15, 0), false},
        {"America/Argentina/Buenos_Aires", ics::calendar(series("America/Argentina/Buenos_Aires")), seriesAt(13, 0),
         false},
        {"America/Port-au-Prince", ics::calendar(series("America/Port-au-Prince")), seriesAt(14, 0), false},
        {"/freeassociation.sourceforge.net/Europe/Berlin",
         ics::calendar(series("/freeassociation.sourceforge.net/Europe/Berlin")), seriesAt(8, 0), false},
        {"/freeassociation.sourceforge.net/Tzfile/Europe/Berlin",
         ics::calendar(series("/freeassociation.sourceforge.net/Tzfile/Europe/Berlin")), seriesAt(8, 0), false},
        {"/citadel.org/20190914_1/Europe/Berlin", ics::calendar(series("/citadel.org/20190914_1/Europe/Berlin")),
         seriesAt(8, 0), false},
        // Full blocks are read whatever their names, and whatever their parts name.
        {"Office Time", ics::calendar(officeTime + series("Office Time")), seriesAt(4, 30), false},
        {"W. Europe Standard Time",
         contents(corpus / "berlin-outlook-1601.ics"),
         {"berlin-outlook-early@example.org#20250618T050000Z 20250618T050000Z 20250618T053000Z",
          "berlin-outlook-standup@example.org#20250618T073000Z 20250618T073000Z 20250618T074500Z",
          "berlin-outlook-single-20250618@example.org 20250618T120000Z 20250618T133000Z",
          "berlin-outlook-late@example.org#20250618T210000Z 20250618T210000Z 20250618T213000Z"},
         false,
         utc(2025, 6, 18, 0),
         utc(2025, 6, 19, 0)},
        {"India Standard Time",
         contents(corpus / "kolkata-outlook.ics"),
         {"kolkata-outlook-early@example.org#20250618T013000Z 20250618T013000Z 20250618T020000Z",
          "kolkata-outlook-standup@example.org#20250618T040000Z 20250618T040000Z 20250618T041500Z",
          "kolkata-outlook-single-20250618@example.org 20250618T083000Z 20250618T100000Z",
          "kolkata-outlook-late@example.org#20250618T173000Z 20250618T173000Z 20250618T180000Z"},
         false,
         utc(2025, 6, 18, 0),
         utc(2025, 6, 19, 0)},
    };
    for (const auto& row : rows) {
        const auto file = folder.write("row-" + std::to_string(&row - rows.data()) + ".ics", row.text);
        std::string expected;
        for (const auto& line : row.expected) expected += line + "\n";
        if (row.local)
            expected += "Read the times in the time zone \"" + row.tzid + "\" in " + file.string() +
                        " as local time: neither the file nor the system's zone database defines it\n";
        const auto bound = testsupport::hangBound();
        const auto answer = inChildProcess(
            [&] {
                std::string lines;
                std::vector<std::string> logged;
                const IcalEventStore reader({file}, [&](LogLevel, const std::string& line) { logged.push_back(line); });
                for (const auto& o : occurrences(reader.events(row.from, row.to)))
                    lines += o.id + " " + platform::utcStamp(o.start) + " " + platform::utcStamp(o.end) + "\n";
                for (const auto& line : logged) lines += line + "\n";
                return lines;
            },
            bound);
        EXPECT_EQ(answer.value_or("the reader did not end within " +
                                  std::to_string(duration_cast<seconds>(bound).count()) + " s"),
                  expected)
            << row.tzid;
    }
}

TEST_F(IcalEventStoreTest, AnswersTheEventsThatOverlapTheSpan) {
    const std::string body = ics::event("before", "", ":20250309T200000Z", ":20250309T230000Z") +
                             ics::event("into start", "", ":20250309T220000Z", ":20250309T230100Z") +
                             ics::event("instant at start", "", ":20250309T230000Z", ":20250309T230000Z") +
                             ics::event("across end", "", ":20250311T223000Z", ":20250312T010000Z") +
                             ics::event("at end", "", ":20250311T230000Z", ":20250312T000000Z") +
                             // Weekly three-day events: the one from Saturday the 8th still runs on the 10th.
                             ics::event("long", "", ":20250301T120000Z", ":20250304T120000Z", "RRULE:FREQ=WEEKLY\n");
    folder.write("edges.ics", ics::calendar(body));

    std::vector<std::string> ids;
    for (const auto& event : twoDays({folder.path()})) ids.push_back(event.identifier.value_or("?"));
    EXPECT_THAT(ids, ElementsAre("into start", "instant at start", "across end", "long#20250308T120000Z"));
}

TEST_F(IcalEventStoreTest, SkipsWhatItCannotReadAndKeepsTheRest) {
    const auto corrupt = folder.write("a-corrupt.ics", "this is not a calendar\n");
    const auto good =
        folder.write("b-good.ics", ics::calendar(ics::event("no start", "Lost", "", ":20250310T100000Z") +
                                                 ics::event("kept", "Kept", ":20250310T090000Z", ":20250310T100000Z") +
                                                 ics::event("bad rule", "Odd", ":20250310T090000Z", ":20250310T100000Z",
                                                            "RRULE:FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=30\n")));
    std::string nested = "BEGIN:VCALENDAR\r\n";
    for (int level = 0; level < 500'000; ++level) nested += "BEGIN:VEVENT\r\n";
    for (int level = 0; level < 500'000; ++level) nested += "END:VEVENT\r\n";
    const auto deep = folder.write("c-deep.ics", nested);
    const auto missing = folder.path() / "gone.ics";

    const auto events = twoDays({missing, folder.path()});
    std::vector<std::string> ids;
    for (const auto& event : events) ids.push_back(event.identifier.value_or("?"));
    EXPECT_THAT(ids, ElementsAre("kept", "bad rule#20250310T090000Z"));
    EXPECT_THAT(logLines, ElementsAre(HasSubstr(missing.string()), HasSubstr(corrupt.string()),
                                      HasSubstr("without a start in " + good.string()),
                                      HasSubstr("cannot be followed in " + good.string()),
                                      HasSubstr(deep.string() + ": its components nest too deeply")));
}

TEST_F(IcalEventStoreTest, RulesWithoutEndOrWithAbsurdFrequenciesStayBounded) {
    const std::string body =
        ics::event("since 1900", "", ":19000101T090000Z", ":19000101T091500Z", "RRULE:FREQ=DAILY\n") +
        ics::event("every second", "", ":20000101T000000Z", ":20000101T000001Z", "RRULE:FREQ=SECONDLY\n") +
        ics::event("counted minutes", "", ":19900101T000000Z", ":19900101T000100Z",
                   "RRULE:FREQ=MINUTELY;COUNT=100000000\n") +
        // Its first occurrence is the rule's first too: one fewer to drop, still cut.
        ics::event("from the span", "", ":20250309T230000Z", ":20250309T230001Z", "RRULE:FREQ=SECONDLY\n") +
        // February is eleven months away, second by second; counted, fifty-five years of Februaries.
        ics::event("seconds of February", "", ":20250101T000000Z", ":20250101T000001Z",
                   "RRULE:FREQ=SECONDLY;BYMONTH=2\n") +
        ics::event("counted minutes of February", "", ":19700101T000000Z", ":19700101T000100Z",
                   "RRULE:FREQ=MINUTELY;BYMONTH=2;COUNT=100000000\n");
    const auto file = folder.write("absurd.ics", ics::calendar(body));

    std::map<std::string, int> perSeries;
    for (const auto& event : twoDays({folder.path()})) {
        const auto id = event.identifier.value_or("?");
        ++perSeries[id.substr(0, id.find('#'))];
    }
    EXPECT_THAT(perSeries, ElementsAre(Pair("counted minutes", 1000), Pair("every second", 1000),
                                       Pair("from the span", 1000), Pair("since 1900", 2)));
    EXPECT_THAT(logLines,
                ElementsAre(HasSubstr("\"every second\" in " + file.string() + ": kept the first 1000 of its"),
                            HasSubstr("\"counted minutes\" in " + file.string() + ": kept the first 1000 of its"),
                            HasSubstr("\"from the span\" in " + file.string() + ": kept the first 1000 of its"),
                            HasSubstr("\"counted minutes of February\" in " + file.string() +
                                      ": its recurrence rule does not reach the span within 20000 steps")));
}

TEST_F(IcalEventStoreTest, LongSeriesKeepTheirPhaseAndTodaysOccurrence) {
    const std::string body =
        // Counted rules from long ago still reach today, counted from their start.
        ics::event("daily from 1900", "", ":19000101T090000Z", ":19000101T091500Z",
                   "RRULE:FREQ=DAILY;COUNT=2147483647\n") +
        ics::event("hourly from 2020", "", ":20200101T003000Z", ":20200101T004500Z",
                   "RRULE:FREQ=HOURLY;INTERVAL=20;COUNT=100000\n") +
        ics::event("counted out", "", ":20250101T090000Z", ":20250101T091500Z", "RRULE:FREQ=DAILY;COUNT=68\n") +
        // Every five hours from 9:00 on 1 January, in phase with that start.
        ics::event("every five hours", "", ":20250101T090000Z", ":20250101T091500Z",
                   "RRULE:FREQ=HOURLY;INTERVAL=5;BYMINUTE=0\n") +
        // Weekdays since 1900, counted: too many steps to count to today.
        ics::event("weekdays since 1900", "", ":19000101T090000Z", ":19000101T091500Z",
                   "RRULE:FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR;COUNT=100000\n");
    folder.write("long.ics", ics::calendar(body));

    std::vector<std::string> ids;
    for (const auto& event : occurrences(twoDays({folder.path()}))) ids.push_back(event.id);
    // From 1 January 2020 00:30, every 20 h: 10 March 2025 at 00:30 and 20:30, 11 March at 16:30.
    EXPECT_THAT(ids, ElementsAre("hourly from 2020#20250310T003000Z", "every five hours#20250310T020000Z",
                                 "every five hours#20250310T070000Z", "daily from 1900#20250310T090000Z",
                                 "every five hours#20250310T120000Z", "every five hours#20250310T170000Z",
                                 "hourly from 2020#20250310T203000Z", "every five hours#20250310T220000Z",
                                 "every five hours#20250311T030000Z", "every five hours#20250311T080000Z",
                                 "daily from 1900#20250311T090000Z", "every five hours#20250311T130000Z",
                                 "hourly from 2020#20250311T163000Z", "every five hours#20250311T180000Z"));
    EXPECT_THAT(logLines, ElementsAre(HasSubstr("\"weekdays since 1900\" in " + (folder.path() / "long.ics").string() +
                                                ": its recurrence rule does not reach the span within 20000 steps")));
}

TEST_F(IcalEventStoreTest, RefusedShapesAndCapsSkipOneSeriesAndKeepTheRest) {
    std::string manyDates;
    for (int i = 0; i < 2'000; ++i) manyDates += "RDATE:20250310T10" + std::to_string(10 + i % 50) + "00Z\n";
    const std::string fastZone =
        "BEGIN:VTIMEZONE\nTZID:Every Second\nBEGIN:STANDARD\nDTSTART:16010101T000000\n"
        "RRULE:FREQ=SECONDLY\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\nEND:STANDARD\nEND:VTIMEZONE\n";
    const std::string body =
        fastZone +
        // 30 February never comes; libical would search for it one second at a time.
        ics::event("never", "", ":20250301T090000Z", ":20250301T091500Z",
                   "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\n") +
        ics::event("impossible yearly", "", ":20250310T090000Z", ":20250310T091500Z",
                   "RRULE:FREQ=YEARLY;BYMONTH=4;BYMONTHDAY=31\n") +
        // Every 24 hours from 9:00 never reaches 5:00; a date has no hours to step through.
        ics::event("never at five", "", ":20250301T090000Z", ":20250301T091500Z",
                   "RRULE:FREQ=HOURLY;INTERVAL=24;BYHOUR=5\n") +
        ics::event("minutes of a date", "", ";VALUE=DATE:20250301", "", "RRULE:FREQ=MINUTELY;INTERVAL=90;BYHOUR=9\n") +
        ics::event("in the fast zone", "", ";TZID=Every Second:20250310T090000", ";TZID=Every Second:20250310T100000") +
        ics::event("many dates", "", ":20250301T090000Z", ":20250301T091500Z", manyDates) +
        ics::event("too early", "", ":16000310T090000Z", ":20250310T091500Z") +
        ics::event("too late", "", ":20250310T090000Z", ":23000101T091500Z") +
        ics::event("kept", "", ":20250310T120000Z", ":20250310T130000Z");
    const auto file = folder.write("refused.ics", ics::calendar(body));

    std::vector<std::string> ids;
    for (const auto& event : occurrences(twoDays({folder.path()}))) ids.push_back(event.id);
    EXPECT_THAT(ids, ElementsAre("impossible yearly#20250310T090000Z", "kept"));
    const auto in = " in " + file.string();
    EXPECT_THAT(
        logLines,
        ElementsAre(
            HasSubstr("time zone \"Every Second\"" + in +
                      " and its events: its clock change "
                      "repeats more often than yearly"),
            HasSubstr("\"never\" that cannot be followed" + in + ": no day ever matches it"),
            HasSubstr("\"impossible yearly\" that cannot be followed" + in + ": no day ever matches it"),
            HasSubstr("\"never at five\" that cannot be followed" + in + ": no time of day it reaches matches it"),
            HasSubstr("\"minutes of a date\" that cannot be followed" + in +
                      ": it repeats more often than daily from a date without a time"),
            HasSubstr("\"in the fast zone\"" + in + ": it uses the refused time zone"),
            HasSubstr("\"many dates\"" + in + ": it lists more than 1000 extra dates"),
            HasSubstr("\"too early\"" + in + ": its dates lie outside the years 1678 to 2261"),
            HasSubstr("\"too late\"" + in + ": its dates lie outside the years 1678 to 2261")));
}

TEST_F(IcalEventStoreTest, TimeZonesThatLibicalWouldExpandWithoutBoundAreSkippedWithTheirEvents) {
    const auto observance = [](const char* kind, const std::string& start, const char* from, const char* to,
                               const std::string& rule) {
        return std::string("BEGIN:") + kind + "\nDTSTART:" + start + "\nTZOFFSETFROM:" + from + "\nTZOFFSETTO:" + to +
               "\n" + (rule.empty() ? "" : "RRULE:" + rule + "\n") + "END:" + kind + "\n";
    };
    const auto zone = [](const std::string& name, const std::string& observances) {
        return "BEGIN:VTIMEZONE\nTZID:" + name + "\n" + observances + "END:VTIMEZONE\n";
    };
    std::string manyObservances;
    for (int year = 1601; year <= 1701; ++year)
        manyObservances += observance("STANDARD", std::to_string(year) + "0101T000000", "+0100", "+0100", "");
    // As a Windows calendar program writes Berlin's zone.
    const auto windowsBerlin = [&](const char* daylight) {
        return observance("STANDARD", "16010101T030000", "+0200", "+0100", "FREQ=YEARLY;BYDAY=-1SU;BYMONTH=10") +
               std::string("BEGIN:") + daylight +
               "\nDTSTART:16010101T020000\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\n"
               "RRULE:FREQ=YEARLY;BYDAY=-1SU;BYMONTH=3\nEND:DAYLIGHT\n";
    };
    std::string countedFrom1601;
    for (int month = 1; month <= 5; ++month)
        countedFrom1601 += observance("STANDARD", "16010" + std::to_string(month) + "01T000000", "+0100", "+0100",
                                      "FREQ=YEARLY;COUNT=1000;BYMONTH=" + std::to_string(month) + ";BYDAY=1SU");
    struct Row {
        std::string name;
        std::string observances;
        const char* why;  // nothing when the zone is read
    } rows[] = {
        {"Twice a year",
         observance("DAYLIGHT", "19700329T020000", "+0100", "+0200", "FREQ=YEARLY;BYMONTH=3,10;BYDAY=-1SU"),
         "it changes the clock more than once in a year"},
        // Two Sundays among 1 to 8 March only when the 1st is a Sunday (2026).
        {"Some years twice",
         observance("DAYLIGHT", "19700301T020000", "+0100", "+0200",
                    "FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=1,2,3,4,5,6,7,8"),
         "it changes the clock more than once in a year"},
        // The second Sunday of March and the first of November, as older programs write them.
        {"US Eastern old style",
         observance("DAYLIGHT", "20070311T020000", "-0500", "-0400",
                    "FREQ=YEARLY;BYMONTH=3;BYDAY=SU;BYMONTHDAY=8,9,10,11,12,13,14") +
             observance("STANDARD", "20071104T020000", "-0400", "-0500",
                        "FREQ=YEARLY;BYMONTH=11;BYDAY=SU;BYMONTHDAY=1,2,3,4,5,6,7"),
         nullptr},
        {"Many observances", manyObservances, "it has more than 100 observances"},
        // Parts of a kind libical has no name for.
        {"Daylight mistyped", windowsBerlin("DA+YLIGHT"), nullptr},
        {"Daylight unknown", windowsBerlin("FOO"), nullptr},
        // Given by name alone, and a name the system does not know: local time.
        {"No observances", "", nullptr},
        {"Only an unknown part", observance("FOO", "19700101T000000", "+0100", "+0100", ""),
         "it gives no standard or daylight time"},
        {"Counted from 1601", countedFrom1601, "it would expand into more than 2000 clock changes"},
    };
    std::string body;
    for (const auto& row : rows) {
        body += zone(row.name, row.observances);
        body += ics::event(row.name, "", ";TZID=" + row.name + ":20250310T090000",
                           ";TZID=" + row.name + ":20250310T100000");
    }
    const auto file = folder.write("zones.ics", ics::calendar(body));

    // 09:00 in New York after its change on 9 March 2025 is 13:00 UTC.
    // The mistyped part is left out: 10 March is in standard time anyway.
    EXPECT_THAT(occurrences(twoDays({file})),
                UnorderedElementsAre(Occurrence{"Daylight mistyped", utc(2025, 3, 10, 8), utc(2025, 3, 10, 9)},
                                     Occurrence{"Daylight unknown", utc(2025, 3, 10, 8), utc(2025, 3, 10, 9)},
                                     Occurrence{"No observances", utc(2025, 3, 10, 8), utc(2025, 3, 10, 9)},
                                     Occurrence{"US Eastern old style", utc(2025, 3, 10, 13), utc(2025, 3, 10, 14)}));
    for (const auto& row : rows) {
        const bool logged = std::any_of(logLines.begin(), logLines.end(), [&](const std::string& line) {
            return row.why != nullptr && line == "Skipped the time zone \"" + row.name + "\" in " + file.string() +
                                                     " and its events: " + row.why;
        });
        EXPECT_EQ(logged, row.why != nullptr) << row.name;
    }

    // A file holds at most 100 zones, one more is skipped.
    logLines.clear();
    std::string hundredAndOne;
    for (int i = 1; i <= 101; ++i) {
        const auto name = "Zone " + std::to_string(i);
        hundredAndOne +=
            zone(name, observance("STANDARD", "19700101T000000", "+0100", "+0100", "")) +
            ics::event(name, "", ";TZID=" + name + ":20250310T090000", ";TZID=" + name + ":20250310T100000");
    }
    const auto crowded = folder.write("crowded.ics", ics::calendar(hundredAndOne));
    const auto events = twoDays({crowded});
    EXPECT_EQ(events.size(), 100u);
    for (const auto& event : events) EXPECT_EQ(event.startDate, utc(2025, 3, 10, 8)) << *event.identifier;
    EXPECT_THAT(logLines, Contains(HasSubstr("\" in " + crowded.string() +
                                             " and its events: the file holds more than 100 time zones")));
}

TEST_F(IcalEventStoreTest, FilesTooLargeOrNestedTooDeeplyAreSkippedHoweverTheirLinesEnd) {
    const auto deep = [](std::string_view begin, std::string_view end) {
        std::string text = "BEGIN:VCALENDAR\r\n";
        for (int level = 0; level < 300'000; ++level) text += begin;
        for (int level = 0; level < 300'000; ++level) text += end;
        return text;
    };
    struct Case {
        const char* name;
        std::string contents;
        const char* why;
    } cases[] = {
        {"folded", deep("BEG\r\n IN:VEVENT\r\n", "END:VEVENT\r\n"), "nest too deeply"},
        {"folded with a tab", deep("BEGIN:\n\tVEVENT\n", "END:VEVENT\n"), "nest too deeply"},
        {"carriage returns", deep("BEGIN:VEVENT\r", "END:VEVENT\r"), "nest too deeply"},
        {"large", ics::calendar(std::string(17 * 1024 * 1024, ' ')), "larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        logLines.clear();
        const auto file = folder.write(std::string(c.name) + ".ics", c.contents);
        EXPECT_TRUE(twoDays({file}).empty()) << c.name;
        EXPECT_THAT(logLines, ElementsAre(HasSubstr(file.string() + ": ")));
        EXPECT_THAT(logLines, ElementsAre(HasSubstr(c.why))) << c.name;
    }
}

TEST_F(IcalEventStoreTest, TextsAreValidUtf8OfBoundedLength) {
    const std::string longNotes(100'000, 'x');
    folder.write("latin1.ics", ics::calendar(ics::event("r\xE9union", "R\xE9union budg\xE9taire", ":20250310T090000Z",
                                                        ":20250310T100000Z",
                                                        "LOCATION:Caf\xE9\nDESCRIPTION:" + longNotes +
                                                            "\nATTENDEE;CN=Ren\xE9:mailto:rene@example.org\n"),
                                             "Agenda \xE9t\xE9"));
    const auto events = twoDays({folder.path()});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].identifier, "r\uFFFDunion");
    EXPECT_EQ(events[0].title, "R\uFFFDunion budg\uFFFDtaire");
    EXPECT_EQ(events[0].location, "Caf\uFFFD");
    EXPECT_EQ(events[0].calendarTitle, "Agenda \uFFFDt\uFFFD");
    ASSERT_EQ(events[0].attendees.size(), 1u);
    EXPECT_EQ(events[0].attendees[0].name, "Ren\uFFFD");
    EXPECT_EQ(events[0].notes, std::string(16 * 1024, 'x'));
}

TEST_F(IcalEventStoreTest, ADateOnlyExclusionRemovesThatDaysOccurrenceOfATimedSeries) {
    folder.write("exdate.ics", ics::calendar(ics::event("standup", "", ";TZID=Europe/Berlin:20250308T090000",
                                                        ";TZID=Europe/Berlin:20250308T091500",
                                                        "RRULE:FREQ=DAILY\nEXDATE;VALUE=DATE:20250310\n")));
    EXPECT_THAT(occurrences(twoDays({folder.path()})),
                ElementsAre(Occurrence{"standup#20250311T080000Z", utc(2025, 3, 11, 8), utc(2025, 3, 11, 8, 15)}));
}

TEST(LocalCalendar, DaysStartAtLocalMidnightAndAddCalendarDays) {
    ScopedEnvironment environment;
    environment.set("TZ", "Europe/Berlin");
    // Berlin moves its clocks forward in the night to 30 March 2025: that day has 23 hours.
    const auto evening = utc(2025, 3, 29, 20, 15);
    const auto midnight = platform::startOfDay(evening);
    EXPECT_EQ(midnight, utc(2025, 3, 28, 23));
    EXPECT_EQ(platform::addingDays(midnight, 2), utc(2025, 3, 30, 22));
}

}  // namespace
