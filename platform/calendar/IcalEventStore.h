// The event store over the user's iCalendar files. Its sources are a setting: a
// list of .ics files and folders that hold them (searched with their
// sub-folders). Access is granted while at least one source can be read.
//
// A span query reads every file afresh, in path order, into one CalendarFetch
// (which says how events are expanded and identified). A source that gives no
// calendar (it does not exist, cannot be read, or is a folder without a
// calendar file) and a file that cannot be read are skipped with a log line
// naming them and why; the rest still counts. Such a line comes when the
// source first gives no calendar and again only after it has given one in
// between, not at every read. Calendar files are the ones whose names end in
// ".ics" in any case.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/calendar/EventStore.h"
#include "platform/foundation/PlatformLog.h"

namespace platform {

// Which sources and files have been named as giving no calendar, shared by
// the stores made over the same setting so that none is named twice in a row.
class SourceNotes {
public:
    // `unnamed` are read but never named: sources the user did not name (the
    // desktop's local calendar folder, which most desktops never fill).
    explicit SourceNotes(const std::vector<std::filesystem::path>& unnamed = {})
        : unnamed_(unnamed.begin(), unnamed.end()) {}
    // True when `path` is to be named now: it gave a calendar, or was not
    // looked at, before.
    [[nodiscard]] bool firstWithout(const std::filesystem::path& path);
    void gave(const std::filesystem::path& path);

private:
    const std::set<std::filesystem::path> unnamed_;
    std::mutex mutex_;
    std::set<std::filesystem::path> without_;
};

class IcalEventStore final : public EventStore {
public:
    using Log = std::function<void(LogLevel, const std::string&)>;

    // Without `log`, lines go to the system log under the category "Calendar";
    // control characters in them are written out either way. Without `notes`,
    // the store keeps its own.
    explicit IcalEventStore(std::vector<std::filesystem::path> sources, Log log = {},
                            std::shared_ptr<SourceNotes> notes = {});

    [[nodiscard]] bool requestFullAccessToEvents() override;
    [[nodiscard]] EventAuthorizationStatus authorizationStatus() const override;
    [[nodiscard]] std::vector<StoredEvent> events(TimePoint start, TimePoint end) const override;
    // Changes when a source or one of its .ics files is added, removed,
    // renamed, replaced or written to; costs a directory walk, not a read.
    [[nodiscard]] std::optional<std::string> changeStamp() const override;

    [[nodiscard]] const std::vector<std::filesystem::path>& sources() const { return sources_; }

private:
    // Names `path` with `why` unless it was named last time too.
    void sayWithout(const std::filesystem::path& path, const std::string& kind, const std::string& why) const;

    std::vector<std::filesystem::path> sources_;
    Log log_;
    std::shared_ptr<SourceNotes> notes_;
};

// The desktop's local calendars when nothing else is configured: the folder of
// Evolution's local calendars, $XDG_DATA_HOME/evolution/calendar.
[[nodiscard]] std::vector<std::filesystem::path> defaultCalendarSources();

}  // namespace platform
