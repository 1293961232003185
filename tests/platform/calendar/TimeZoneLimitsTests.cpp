// Time zones repeated across many files, and files at the zone limits beside
// ordinary ones: each distinct zone costs once per fetch, and no file can
// spend what the ordinary zones of the user's other calendars need.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/calendar/IcalEventStore.h"
#include "tests/platform/calendar/IcsFixtures.h"
#include "tests/platform/calendar/SynchronisedFolder.h"
#include "tests/support/ScopedEnvironment.h"

namespace {

using namespace std::chrono;
using platform::LogLevel;
using platform::TimePoint;

// As many zones as a file may hold, each with as many observances as a zone
// may hold and as many clock changes as a zone may expand into (100
// observances of 20 changes each, from 1601), every rule a new one to check,
// and an event in each zone.
std::string zonesAtTheLimits() {
    std::string body;
    for (int zone = 0; zone < 100; ++zone) {
        const std::string name = "Limit " + std::to_string(zone);
        body += "BEGIN:VTIMEZONE\nTZID:" + name + "\n";
        for (int observance = 0; observance < 100; ++observance) {
            const int month = 1 + observance % 12;
            const int day = 1 + (zone + observance) % 28;
            char start[32];
            std::snprintf(start, sizeof start, "1601%02d%02dT%02d%02d%02d", month, day, observance % 24, zone % 60,
                          zone / 60);
            body += std::string("BEGIN:STANDARD\nDTSTART:") + start + "\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0100\n" +
                    "RRULE:FREQ=YEARLY;COUNT=19;BYMONTH=" + std::to_string(month) +
                    ";BYMONTHDAY=" + std::to_string(day) + "\nEND:STANDARD\n";
        }
        body +=
            "END:VTIMEZONE\n" + ics::event("limit-" + std::to_string(zone), "", ";TZID=" + name + ":20250329T100000",
                                           ";TZID=" + name + ":20250329T103000");
    }
    return ics::calendar(body);
}

struct Listed {
    std::string identifier;
    TimePoint start;
    TimePoint end;
    bool operator==(const Listed&) const = default;
    friend std::ostream& operator<<(std::ostream& out, const Listed& event) {
        return out << event.identifier << " " << duration_cast<seconds>(event.start.time_since_epoch()).count() << "-"
                   << duration_cast<seconds>(event.end.time_since_epoch()).count();
    }
};

// 20,000 files with 12,000 past events and 20 coming ones over the two days of
// Berlin's clock change in March 2025, read on a machine on Tokyo time (so that
// only the files' zones can place the events). The synchronised events must
// all be listed, at their times, whatever reads before them.
TEST(TimeZoneLimits, ASynchronisedFolderListsEveryComingEventWhateverIsReadBeforeIt) {
    ScopedEnvironment environment;
    environment.set("TZ", "Asia/Tokyo");
    const ics::ScratchFolder scratch;
    const auto synchronised = scratch.path() / "synchronised";
    const auto coming = ics::writeSynchronisedFolder(synchronised, 20'000, 20, 12'000, sys_days(2025y / 3 / 29) + 7h);
    std::vector<Listed> expected;
    for (const auto& event : coming) expected.push_back({event.identifier, event.start, event.end});
    const auto limits = scratch.write("a-limits/zones.ics", zonesAtTheLimits());

    struct Row {
        const char* name;
        std::vector<std::filesystem::path> sources;
    } rows[] = {
        {"the folder alone", {synchronised}},
        {"after a file at the zone limits", {limits, synchronised}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> logLines;
        const platform::IcalEventStore store(row.sources,
                                             [&](LogLevel, const std::string& line) { logLines.push_back(line); });
        // Midnight to midnight in Berlin, 29 and 30 March 2025.
        const auto events = store.events(sys_days(2025y / 3 / 28) + 23h, sys_days(2025y / 3 / 30) + 22h);
        std::vector<Listed> listed;
        for (const auto& event : events)
            if (event.identifier && event.identifier->starts_with("sync-"))
                listed.push_back({*event.identifier, event.startDate, event.endDate});
        std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        EXPECT_EQ(listed, expected) << row.name;
        const auto aboutSynchronised = std::count_if(logLines.begin(), logLines.end(), [&](const std::string& line) {
            return line.find(synchronised.string()) != std::string::npos;
        });
        EXPECT_EQ(aboutSynchronised, 0) << row.name << ", for example: "
                                        << *std::find_if(logLines.begin(), logLines.end(), [&](const auto& line) {
                                               return line.find(synchronised.string()) != std::string::npos;
                                           });
    }
}

// Zones of one name whose definitions differ, each in a file of its own and
// all read in one fetch: each file's event is placed by its own definition.
// 9:00 on 10 March 2025 by hand: Berlin's winter time is UTC+1; New York
// moved to UTC-4 on 9 March; the second Sunday of March was 9 March.
TEST(TimeZoneLimits, ZonesThatShareANameButNotADefinitionStayApartInOneFetch) {
    ScopedEnvironment environment;
    environment.set("TZ", "Asia/Tokyo");
    const auto observance = [](const char* kind, const char* start, const char* from, const char* to,
                               const std::string& more) {
        return std::string("BEGIN:") + kind + "\nDTSTART:" + start + "\nTZOFFSETFROM:" + from + "\nTZOFFSETTO:" + to +
               "\n" + more + "END:" + kind + "\n";
    };
    const std::string lastSundayOfOctober =
        observance("STANDARD", "19701025T030000", "+0200", "+0100", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n");
    struct Row {
        const char* name;
        std::string observances;
        TimePoint start;
    } rows[] = {
        {"Berlin",
         observance("DAYLIGHT", "19700329T020000", "+0100", "+0200", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n") +
             lastSundayOfOctober,
         sys_days(2025y / 3 / 10) + 8h},
        {"summer from the second Sunday of March",
         observance("DAYLIGHT", "19700308T020000", "+0100", "+0200", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\n") +
             lastSundayOfOctober,
         sys_days(2025y / 3 / 10) + 7h},
        {"Berlin's rules an hour earlier",
         observance("DAYLIGHT", "19700329T020000", "+0000", "+0100", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\n") +
             observance("STANDARD", "19701025T030000", "+0100", "+0000", "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\n"),
         sys_days(2025y / 3 / 10) + 9h},
        {"New York",
         observance("DAYLIGHT", "20070311T020000", "-0500", "-0400", "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=2SU\n") +
             observance("STANDARD", "20071104T020000", "-0400", "-0500", "RRULE:FREQ=YEARLY;BYMONTH=11;BYDAY=1SU\n"),
         sys_days(2025y / 3 / 10) + 13h},
        {"fixed offset", observance("STANDARD", "19700101T000000", "+0530", "+0530", ""),
         sys_days(2025y / 3 / 10) + 3h + 30min},
        {"fixed offset changed by a listed date",
         observance("STANDARD", "19700101T000000", "+0530", "+0530", "") +
             observance("DAYLIGHT", "20250301T000000", "+0530", "+0630", "RDATE:20250301T000000\n"),
         sys_days(2025y / 3 / 10) + 2h + 30min},
    };
    const ics::ScratchFolder folder;
    std::vector<Listed> expected;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const std::string uid = std::to_string(i) + " " + rows[i].name;
        folder.write(
            std::to_string(i) + ".ics",
            ics::calendar("BEGIN:VTIMEZONE\nTZID:Office\n" + rows[i].observances + "END:VTIMEZONE\n" +
                          ics::event(uid, "", ";TZID=Office:20250310T090000", ";TZID=Office:20250310T093000")));
        expected.push_back({uid, rows[i].start, rows[i].start + 30min});
    }
    std::vector<std::string> logLines;
    const platform::IcalEventStore store({folder.path()},
                                         [&](LogLevel, const std::string& line) { logLines.push_back(line); });
    std::vector<Listed> listed;
    for (const auto& event : store.events(sys_days(2025y / 3 / 9), sys_days(2025y / 3 / 12)))
        listed.push_back({event.identifier.value_or("?"), event.startDate, event.endDate});
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.identifier < b.identifier; });
    EXPECT_EQ(listed, expected);
    EXPECT_THAT(logLines, ::testing::IsEmpty());
}

}  // namespace
