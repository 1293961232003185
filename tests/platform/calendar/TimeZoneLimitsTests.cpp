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

}  // namespace
