// A calendar folder as calendar synchronisers keep one: one event per .ics
// file, each file with its own copy of the Europe/Berlin zone as calendar
// programs write it (yearly rules since 1970). Most events are long past, some
// lie years ahead, and a few "coming" ones fall every two hours from a given
// time; their files are spread through the folder's path order, the last file
// among them. Each event's wall time in Berlin is derived from its UTC time by
// the European Union's rule (summer time from 01:00 UTC on the last Sunday of
// March to 01:00 UTC on the last Sunday of October), so what a reader must
// find needs no zone code but this rule.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/calendar/IcsFixtures.h"

namespace ics {

struct SynchronisedEvent {
    std::string identifier;
    std::chrono::system_clock::time_point start;
    std::chrono::system_clock::time_point end;
};

// Berlin's wall time at `utc`, as an iCalendar date-time without zone.
inline std::string berlinWallTime(std::chrono::system_clock::time_point utc) {
    using namespace std::chrono;
    const auto day = floor<days>(utc);
    const year thisYear = year_month_day(day).year();
    const auto summerFrom = sys_days(thisYear / March / Sunday[last]) + hours(1);
    const auto summerUntil = sys_days(thisYear / October / Sunday[last]) + hours(1);
    const auto wall = floor<seconds>(utc) + (utc >= summerFrom && utc < summerUntil ? hours(2) : hours(1));
    const auto wallDay = floor<days>(wall);
    const year_month_day date(wallDay);
    const hh_mm_ss time(wall - wallDay);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

inline const std::string& berlinZone() {
    static const std::string zone =
        "BEGIN:VTIMEZONE\nTZID:Europe/Berlin\nX-LIC-LOCATION:Europe/Berlin\n"
        "BEGIN:DAYLIGHT\nTZOFFSETFROM:+0100\nTZOFFSETTO:+0200\nTZNAME:CEST\nDTSTART:19700329T020000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\nEND:DAYLIGHT\n"
        "BEGIN:STANDARD\nTZOFFSETFROM:+0200\nTZOFFSETTO:+0100\nTZNAME:CET\nDTSTART:19701025T030000\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\nEND:STANDARD\nEND:VTIMEZONE\n";
    return zone;
}

// Writes `files` files into `folder`: `coming` events every two hours from
// `firstComing`, `past` events a day apart ending a day before it, and the
// rest a day apart from a day after the last coming one. Answers the coming
// events in order of start.
inline std::vector<SynchronisedEvent> writeSynchronisedFolder(const std::filesystem::path& folder, int files,
                                                              int coming, int past,
                                                              std::chrono::system_clock::time_point firstComing) {
    using namespace std::chrono;
    std::filesystem::create_directories(folder);
    const auto length = minutes(30);
    const int spacing = files / coming;
    const int others = files - coming;
    const auto lastComing = firstComing + hours(2) * (coming - 1);
    std::vector<SynchronisedEvent> expected;
    int comingSoFar = 0;
    int pastSoFar = 0;
    int laterSoFar = 0;
    for (int position = 0; position < files; ++position) {
        system_clock::time_point start;
        const bool isComing = position % spacing == spacing - 1 && comingSoFar < coming;
        // The past events spread evenly among the others.
        const int other = position - comingSoFar;
        if (isComing) {
            start = firstComing + hours(2) * comingSoFar++;
        } else if (static_cast<long>(other + 1) * past / others != static_cast<long>(other) * past / others) {
            start = firstComing - days(1) - days(pastSoFar++);
        } else {
            start = lastComing + days(1) + days(laterSoFar++);
        }
        char name[32];
        std::snprintf(name, sizeof name, "%05d.ics", position);
        const std::string uid = "sync-" + std::to_string(position) + "@example.org";
        std::ofstream(folder / name, std::ios::binary)
            << calendar(berlinZone() + event(uid, "Meeting " + std::to_string(position),
                                             ";TZID=Europe/Berlin:" + berlinWallTime(start),
                                             ";TZID=Europe/Berlin:" + berlinWallTime(start + length),
                                             "DTSTAMP:20250101T120000Z\nATTENDEE;CN=Ann Lee:mailto:ann@example.org\n"));
        if (isComing) expected.push_back({uid, start, start + length});
    }
    return expected;
}

}  // namespace ics
