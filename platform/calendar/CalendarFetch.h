// One read of the user's calendars for a span of time, whatever holds them:
// the file reader hands it the text of each .ics file, the calendar service's
// store the iCalendar text of each of its calendars. Both stores thus expand
// recurring events and convert time zones the same way, and everything read
// in one fetch shares that fetch's budgets (rule steps, occurrence bytes,
// time-zone clock changes), so that what one calendar holds bounds the work
// of the whole fetch.
//
// Every event that overlaps the span is answered: recurring events are
// expanded (RRULE, RDATE, EXDATE and overridden occurrences), UTC, TZID and
// floating (local) times become points in time, and date-only events are
// flagged all-day. A single event is identified by its UID; an occurrence of
// a recurring event by its UID and its recurrence id, "UID#20250310T090000Z"
// (a date-only one "UID#20250310"), so that each occurrence is an event of
// its own. Text that cannot be parsed, an event without a start or an end,
// and a rule that cannot be followed are skipped with a log line naming where
// they came from; the rest still counts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/calendar/EventStore.h"
#include "platform/foundation/PlatformLog.h"

namespace platform {

class CalendarFetch {
public:
    using Log = std::function<void(LogLevel, const std::string&)>;

    // Text longer than this is not read: libical's tree of a calendar costs
    // about twenty times the text's size.
    static constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;

    CalendarFetch(TimePoint start, TimePoint end, Log log);
    ~CalendarFetch();
    CalendarFetch(const CalendarFetch&) = delete;
    CalendarFetch& operator=(const CalendarFetch&) = delete;

    // Reads the calendars (one VCALENDAR or several) of iCalendar `text`.
    // `origin` names where the text came from in log lines (a file's path, a
    // calendar's name). The events' calendar title is `calendarName` when
    // given, else the calendar's X-WR-CALNAME, else the stem of `origin`.
    void read(std::string_view text, const std::string& origin,
              const std::optional<std::string>& calendarName = std::nullopt);

    // The events read so far, in the order they were read.
    [[nodiscard]] std::vector<StoredEvent> takeEvents();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform
