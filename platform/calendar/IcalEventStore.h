// The event store over the user's iCalendar files. Its sources are a setting: a
// list of .ics files and folders that hold them (searched with their
// sub-folders). Access is granted while at least one source can be read.
//
// A span query reads every file afresh, in path order, into one CalendarFetch
// (which says how events are expanded and identified). A file that cannot be
// read is skipped with a log line naming it; the rest still counts.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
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
    // Changes when a source or one of its .ics files is added, removed,
    // renamed, replaced or written to; costs a directory walk, not a read.
    [[nodiscard]] std::optional<std::string> changeStamp() const override;

    [[nodiscard]] const std::vector<std::filesystem::path>& sources() const { return sources_; }

private:
    std::vector<std::filesystem::path> sources_;
    Log log_;
};

// The desktop's local calendars when nothing else is configured: the folder of
// Evolution's local calendars, $XDG_DATA_HOME/evolution/calendar.
[[nodiscard]] std::vector<std::filesystem::path> defaultCalendarSources();

}  // namespace platform
