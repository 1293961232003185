// Time zones wherever libical's parse leaves them: inside an event (where a
// broken END line puts them) or beside the calendars, and the files a fuzz run
// found that held the reader for minutes in a zone's expansion. Each read runs
// in a child process, so that a read that would hang fails its row at a bound
// instead of holding the suite; the bound guards against a hang and is no
// speed target.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>

#include "platform/calendar/IcalEventStore.h"
#include "tests/platform/calendar/IcsFixtures.h"
#include "tests/platform/calendar/InChildProcess.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using platform::LogLevel;
using platform::TimePoint;
using ::testing::Contains;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr auto kBound = duration_cast<seconds>(testsupport::hangLimit);

TimePoint utc(int y, unsigned m, unsigned d, int hour, int minute = 0) {
    return sys_days(year{y} / month{m} / day{d}) + hours(hour) + minutes(minute);
}

struct Reading {
    bool finished = false;
    std::vector<std::string> events;  // "identifier start end", in seconds from 1970
    std::vector<std::string> log;
};

std::string listed(const std::string& identifier, TimePoint start, TimePoint end) {
    const auto at = [](TimePoint point) {
        return std::to_string(duration_cast<seconds>(point.time_since_epoch()).count());
    };
    return identifier + " " + at(start) + " " + at(end);
}

// One read of `file` over `start` to `end`, in a child process that is killed
// at the bound; the child hands back its events and log lines one per line.
Reading readInChild(const fs::path& file, TimePoint start, TimePoint end) {
    const auto answer = calendartest::inChildProcess(
        [&] {
            std::string lines;
            const platform::IcalEventStore store({file}, [&](LogLevel, const std::string& line) {
                std::string flat = line;
                std::replace(flat.begin(), flat.end(), '\n', ' ');
                lines += "L " + flat + '\n';
            });
            for (const auto& event : store.events(start, end))
                lines += "E " + listed(event.identifier.value_or("?"), event.startDate, event.endDate) + '\n';
            return lines;
        },
        testsupport::hangBound());
    Reading reading;
    if (!answer) return reading;
    reading.finished = true;
    std::istringstream in(*answer);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("E ")) reading.events.push_back(line.substr(2));
        if (line.starts_with("L ")) reading.log.push_back(line.substr(2));
    }
    return reading;
}

class ZonePlacementTest : public ::testing::Test {
protected:
    // Tokyo changes no clock and is ahead of every zone below: a time read as
    // local time would show.
    ZonePlacementTest() { environment.set("TZ", "Asia/Tokyo"); }

    ScopedEnvironment environment;
    ics::ScratchFolder folder;
};

std::string zone(const std::string& name, const std::string& observances) {
    return "BEGIN:VTIMEZONE\nTZID:" + name + "\n" + observances + "END:VTIMEZONE\n";
}

std::string observance(const char* kind, const char* start, const char* from, const char* to, const std::string& more) {
    return std::string("BEGIN:") + kind + "\nDTSTART:" + start + "\nTZOFFSETFROM:" + from + "\nTZOFFSETTO:" + to +
           "\n" + more + "END:" + kind + "\n";
}

TEST_F(ZonePlacementTest, AZoneIsJudgedWhereverTheParseLeavesIt) {
    // London's clocks as a program writes them that lists the recent changes
    // to summer time as dates: from 30 March 2025, 01:00 UTC, an hour ahead.
    const std::string ordinary =
        observance("STANDARD", "19961027T020000", "+0100", "+0000", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n") +
        observance("DAYLIGHT", "20230326T010000", "+0000", "+0100",
                   "RDATE:20240331T010000\nRDATE:20250330T010000\nRDATE:20260329T010000\n");
    const std::string daily = observance("DAYLIGHT", "19700101T000000", "+0000", "+0100", "RRULE:FREQ=DAILY\n");
    std::string manyDates;
    for (int part = 0; part < 3; ++part) {
        std::string dates;
        for (int day = 0; day < 700; ++day) {
            char date[32];
            std::snprintf(date, sizeof date, "RDATE:%04d%02d%02dT0%d0000\n", 1900 + day / 12, 1 + day % 12, 1 + part,
                          part);
            dates += date;
        }
        manyDates += observance("STANDARD", "18990101T000000", "+0000", "+0000", dates);
    }
    // libical expands an observance from its last DTSTART: here from 1601,
    // 435 changes each, where the first start would give 16.
    std::string secondStart;
    for (int month = 1; month <= 5; ++month)
        secondStart += observance(
            "STANDARD", "20200101T000000", "+0100", "+0100",
            "RRULE:FREQ=YEARLY;COUNT=1000;BYMONTH=" + std::to_string(month) + ";BYDAY=1SU\nDTSTART:16010101T000000\n");
    struct Kind {
        const char* name;
        std::string observances;
        const char* why;  // nothing when the zone is read
    } kinds[] = {
        {"Ordinary London", ordinary, nullptr},
        {"Every Day", daily, "its clock change repeats more often than yearly"},
        {"Many Dates", manyDates, "it would expand into more than 2000 clock changes"},
        {"Second Start", secondStart, "it would expand into more than 2000 clock changes"},
    };
    // One event from 10:00 on 29 March to 10:00 on 31 March in the zone.
    const auto event = [](const std::string& name, const std::string& inside) {
        return ics::event("trip", "", ";TZID=" + name + ":20250329T100000", ";TZID=" + name + ":20250331T100000",
                          inside);
    };
    struct Placement {
        const char* name;
        std::function<std::string(const std::string& name, const std::string& zone)> text;
    } placements[] = {
        {"in the calendar", [&](const auto& name, const auto& z) { return ics::calendar(z + event(name, "")); }},
        // A broken END line leaves the zone inside the event, where libical
        // finds it for that event's times.
        {"inside its event", [&](const auto& name, const auto& z) { return ics::calendar(event(name, z)); }},
        // A file that holds a zone beside its two calendars: libical finds it
        // for the events of both.
        {"beside its calendars",
         [&](const auto& name, const auto& z) {
             return ics::crlf(z) + ics::calendar(event(name, "")) + ics::calendar(event(name, ""));
         }},
    };
    for (const auto& kind : kinds) {
        for (const auto& placement : placements) {
            const std::string row = std::string(kind.name) + " " + placement.name;
            const auto file = folder.write(row + ".ics", placement.text(kind.name, zone(kind.name, kind.observances)));
            const auto reading = readInChild(file, utc(2025, 3, 29, 0), utc(2025, 4, 1, 0));
            if (!reading.finished) {
                ADD_FAILURE() << row << ": not read within " << kBound.count() << " s";
                continue;
            }
            if (kind.why == nullptr) {
                // 10:00 on 29 March is 10:00 UTC, on 31 March 09:00 UTC.
                const auto trip = listed("trip", utc(2025, 3, 29, 10), utc(2025, 3, 31, 9));
                EXPECT_THAT(reading.events, Each(trip)) << row;
                EXPECT_EQ(reading.events.size(), placement.name == std::string("beside its calendars") ? 2u : 1u)
                    << row;
            } else {
                EXPECT_THAT(reading.events, IsEmpty()) << row;
                EXPECT_THAT(reading.log, Contains("Skipped the time zone \"" + std::string(kind.name) + "\" in " +
                                                  file.string() + " and its events: " + kind.why))
                    << row;
            }
        }
    }
}

// A refused zone is gone from the file as read: an event whose zone libical
// still finds under the same name, the calendar's own, is read by it, and
// only the events that have no zone left are skipped.
TEST_F(ZonePlacementTest, ARefusedZoneCostsOnlyTheEventsThatHaveNoZoneLeft) {
    const std::string ordinary = zone(
        "London",
        observance("STANDARD", "19961027T020000", "+0100", "+0000", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n") +
            observance("DAYLIGHT", "19810329T010000", "+0000", "+0100", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n"));
    const std::string daily =
        zone("London", observance("DAYLIGHT", "19700101T000000", "+0000", "+0100", "RRULE:FREQ=DAILY\n"));
    const auto event = [](const char* id, const std::string& inside) {
        return ics::event(id, "", ";TZID=London:20250329T100000", ";TZID=London:20250331T100000", inside);
    };
    // 10:00 on 29 March is 10:00 UTC, on 31 March 09:00 UTC.
    const auto at = [](const char* id) { return listed(id, utc(2025, 3, 29, 10), utc(2025, 3, 31, 9)); };
    struct Row {
        const char* name;
        std::string text;
        std::vector<std::string> events;
    } rows[] = {
        {"refused beside the calendar", ics::crlf(daily) + ics::calendar(ordinary + event("trip", "")), {at("trip")}},
        {"refused inside another event",
         ics::calendar(ordinary + event("trip", "") + event("odd", daily)),
         {at("odd"), at("trip")}},
        {"refused with none left", ics::crlf(daily) + ics::calendar(event("trip", "")), {}},
    };
    for (const auto& row : rows) {
        const auto file = folder.write(std::string(row.name) + ".ics", row.text);
        const auto reading = readInChild(file, utc(2025, 3, 29, 0), utc(2025, 4, 1, 0));
        ASSERT_TRUE(reading.finished) << row.name;
        EXPECT_THAT(reading.events, ::testing::UnorderedElementsAreArray(row.events)) << row.name;
        EXPECT_THAT(reading.log, Contains(HasSubstr("Skipped the time zone \"London\""))) << row.name;
    }
}

// The zones beside the calendars serve each of them, also after a later
// calendar's own definition hides a zone named beside: the zones beside that
// are left keep converting for the calendars after it.
TEST_F(ZonePlacementTest, ZonesBesideServeTheCalendarsAfterOneHidesANameBeside) {
    // "Office" is given by name alone (New York's clocks, in summer time
    // from 9 March 2025); "Pacific" and "Quay" are defined beside, 9:30 and
    // 10 hours ahead all year. libical keeps the zones beside sorted by name,
    // so that their places among them move when Office is hidden. Quay is
    // what shows a stale place when Office is there twice: Pacific then moves
    // to a place that had nothing standing in for it.
    const std::string office = "BEGIN:VTIMEZONE\nTZID:Office\nX-LIC-LOCATION:America/New_York\nEND:VTIMEZONE\n";
    const std::string zonesDefined = zone("Pacific", observance("STANDARD", "19700101T000000", "+0930", "+0930", "")) +
                                     zone("Quay", observance("STANDARD", "19700101T000000", "+1000", "+1000", ""));
    const std::string ownOffice = zone("Office", observance("STANDARD", "19700101T000000", "+0500", "+0500", ""));
    const auto event = [](const char* id, const char* zone) {
        return ics::event(id, "", std::string(";TZID=") + zone + ":20250310T100000",
                          std::string(";TZID=") + zone + ":20250310T110000");
    };
    // 10:00 on 10 March: in New York 14:00 UTC, 9:30 ahead 00:30 UTC, 10
    // ahead 00:00 UTC, 5 ahead 05:00 UTC.
    const auto at = [](const char* id, int hour, int minute) {
        return listed(id, utc(2025, 3, 10, hour, minute), utc(2025, 3, 10, hour + 1, minute));
    };
    const std::string calendars =
        ics::calendar(event("first-office", "Office") + event("first-pacific", "Pacific")) +
        ics::calendar(ownOffice + event("own-office", "Office") + event("own-pacific", "Pacific")) +
        ics::calendar(event("third-pacific", "Pacific") + event("third-quay", "Quay")) +
        ics::calendar(event("fourth-pacific", "Pacific"));
    const std::vector<std::string> expected = {
        at("first-office", 14, 0),  at("first-pacific", 0, 30), at("own-office", 5, 0),     at("own-pacific", 0, 30),
        at("third-pacific", 0, 30), at("third-quay", 0, 0),     at("fourth-pacific", 0, 30)};
    struct Row {
        const char* name;
        std::string text;
    } rows[] = {
        {"one zone by name beside", ics::crlf(office + zonesDefined) + calendars},
        {"two zones of that name beside", ics::crlf(office + office + zonesDefined) + calendars},
    };
    for (const auto& row : rows) {
        const auto file = folder.write(std::string(row.name) + ".ics", row.text);
        const auto reading = readInChild(file, utc(2025, 3, 9, 0), utc(2025, 3, 12, 0));
        ASSERT_TRUE(reading.finished) << row.name;
        EXPECT_THAT(reading.events, ::testing::UnorderedElementsAreArray(expected)) << row.name;
    }
}

// Inputs that held the reader for minutes: a zone that a broken END line
// leaves inside an event, or beside the calendars, whose daylight part changes
// the clock every minute. Each is read within the bound, with that zone
// refused (the rest of what the file holds may still be read). And inputs
// that the fuzz run reported at its 2 s limit on a loaded machine, which read
// alone in well under a second, before the fix as after.
TEST_F(ZonePlacementTest, FilesThatHeldTheReaderInAZonesExpansionAreReadInBoundedTime) {
    struct Row {
        const char* file;
        const char* zone;  // refused, with why; nothing when no zone is refused and events are read
        const char* why;
    } rows[] = {
        {"zone-rule-hang-small.ics", "Europe/London", "its clock change repeats more often than yearly"},
        {"zone-rule-hang.ics", "Europe/London", "its clock change repeats more often than yearly"},
        {"zone-rule-slow-a.ics", "Europe/London", "its clock change repeats more often than yearly"},
        {"zone-rule-slow-b.ics", "Europe/London", "its clock change repeats more often than yearly"},
        {"zone-rule-reported-slow.ics", "Europe/London", "its clock change repeats more often than yearly"},
        {"many-occurrences-reported-slow.ics", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        const fs::path file = fs::path(WRENLY_SOURCE_DIR) / "fuzz/seeds/fuzz_calendar" / row.file;
        const auto reading = readInChild(file, utc(2025, 3, 9, 23), utc(2025, 3, 11, 23));
        if (!reading.finished) {
            ADD_FAILURE() << row.file << ": not read within " << kBound.count() << " s";
            continue;
        }
        if (row.zone == nullptr) {
            EXPECT_THAT(reading.log, Not(Contains(HasSubstr("Skipped the time zone")))) << row.file;
            EXPECT_THAT(reading.events, Not(IsEmpty())) << row.file;
            continue;
        }
        EXPECT_THAT(reading.log, Contains("Skipped the time zone \"" + std::string(row.zone) + "\" in " +
                                          file.string() + " and its events: " + row.why))
            << row.file;
    }
}

}  // namespace
