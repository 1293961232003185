// The event store over the user's iCalendar files. Its sources are a setting: a
// list of .ics files and folders that hold them (searched with their
// sub-folders). Access is granted while at least one source can be read.
//
// A span query reads every file afresh and answers every event that overlaps
// the span: recurring events are expanded (RRULE, RDATE, EXDATE and overridden
// occurrences), UTC, TZID and floating (local) times become points in time, and
// date-only events are flagged all-day. A single event is identified by its
// UID; an occurrence of a recurring event by its UID and its recurrence id,
// "UID#20250310T090000Z" (a date-only one "UID#20250310"), so that each
// occurrence is an event of its own. A file that cannot be read or parsed, an
// event without a start or an end, and a rule that cannot be followed are
// skipped with a log line naming the file; the rest still counts.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/calendar/EventStore.h"
#include "platform/foundation/PlatformLog.h"

namespace platform {

class IcalEventStore final : public EventStore {
public:
    using Log = std::function<void(LogLevel, const std::string&)>;

    // Without `log`, lines go to the system log under the category "Calendar".
    explicit IcalEventStore(std::vector<std::filesystem::path> sources, Log log = {});

    [[nodiscard]] bool requestFullAccessToEvents() override;
    [[nodiscard]] EventAuthorizationStatus authorizationStatus() const override;
    [[nodiscard]] std::vector<StoredEvent> events(TimePoint start, TimePoint end) const override;

    [[nodiscard]] const std::vector<std::filesystem::path>& sources() const { return sources_; }

private:
    std::vector<std::filesystem::path> sources_;
    Log log_;
};

// The desktop's local calendars when nothing else is configured: the folder of
// Evolution's local calendars, $XDG_DATA_HOME/evolution/calendar.
[[nodiscard]] std::vector<std::filesystem::path> defaultCalendarSources();

}  // namespace platform
