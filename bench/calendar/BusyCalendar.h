// The calendar benchmarks' busy calendar: one calendar of 5,000 events, 300
// of them recurring series (daily, weekday and counted ones, in three zones),
// and 4,700 single events over ten days around the day of the fetch.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

#include "platform/foundation/Clock.h"
#include "platform/foundation/UtcStamp.h"

namespace bench {

using namespace std::chrono;

inline constexpr int kSingleEvents = 4'700;
inline constexpr int kSeries = 300;

inline std::string busyCalendar(platform::TimePoint fetchTime) {
    std::ostringstream ics;
    ics << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly bench//EN\r\nX-WR-CALNAME:Busy\r\n";
    const auto first = fetchTime - days(5);
    const auto step = duration_cast<seconds>(days(10)) / kSingleEvents;
    for (int i = 0; i < kSingleEvents; ++i) {
        const auto start = first + step * i;
        ics << "BEGIN:VEVENT\r\nUID:single-" << i << "@bench\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Meeting " << i
            << "\r\nDTSTART:" << platform::utcStamp(start) << "\r\nDTEND:" << platform::utcStamp(start + 30min)
            << "\r\n";
        if (i % 3 == 0) ics << "DESCRIPTION:Agenda and notes. Join https://acme.zoom.us/j/" << 1000 + i << "\r\n";
        if (i % 3 == 1) ics << "DESCRIPTION:Dial in https://teams.microsoft.com/l/meetup-join/19%3a" << i << "\r\n";
        if (i % 3 == 2) ics << "LOCATION:Room " << i % 40 << "\r\n";
        ics << "ATTENDEE;CN=Ann:mailto:ann@example.org\r\nATTENDEE:mailto:bob" << i << "@example.org\r\n";
        ics << "END:VEVENT\r\n";
    }
    const char* zones[] = {"Europe/Berlin", "America/New_York", "UTC"};
    for (int i = 0; i < kSeries; ++i) {
        const char* zone = zones[i % 3];
        const char* rule = i % 3 == 0   ? "FREQ=DAILY"
                           : i % 3 == 1 ? "FREQ=WEEKLY;BYDAY=MO,WE,FR"
                                        : "FREQ=DAILY;COUNT=120";
        char start[16];
        std::snprintf(start, sizeof start, "%02d%02d", 7 + i % 10, (i * 5) % 60);
        ics << "BEGIN:VEVENT\r\nUID:series-" << i << "@bench\r\nDTSTAMP:20250101T000000Z\r\nSUMMARY:Series " << i
            << "\r\nDTSTART;TZID=" << zone << ":20250101T" << start << "00\r\nDURATION:PT25M\r\nRRULE:" << rule
            << "\r\nEXDATE;TZID=" << zone << ":20250203T" << start << "00\r\n"
            << "DESCRIPTION:https://meet.google.com/abc-defg-hij\r\nATTENDEE;CN=Team:mailto:team@example.org\r\n"
            << "END:VEVENT\r\n";
    }
    ics << "END:VCALENDAR\r\n";
    return std::move(ics).str();
}

}  // namespace bench
