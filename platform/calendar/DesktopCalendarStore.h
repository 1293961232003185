// The user's calendars on the desktop: every calendar the desktop's calendar
// service serves, beside the iCalendar files and folders the user names. The
// service keeps its local calendars in a folder of .ics files too; that
// folder is read only while the service is not in use (turned off, or not
// answering, also when it lists calendars but none of them answers), so
// that no event is listed twice. For the same reason a named source that is
// that folder, or lies in it, is left to the service while it answers (older
// settings had to name the folder to read it beside another).
//
// A named source may sit on a network share that does not answer, where
// every look at it waits: only the calls below look at the sources, never
// the constructor, and whether a source lies in the service's folder is
// decided at each of them, where the files are read (the calendar's worker).
//
// Access is granted when the service answers with at least one enabled
// calendar, or a file source (a named one, or the local folder without the
// service) is readable.
//
// The service's change stamp moves after every read that did not get all its
// calendars' answers (see EdsEventStore.h), a read that fell back to the
// files among them, so a caller that reads again on a new stamp reads again
// until a read gets the service's answer.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/calendar/EdsEventStore.h"
#include "platform/calendar/EventStore.h"
#include "platform/calendar/IcalEventStore.h"
#include "platform/foundation/PlatformLog.h"

namespace platform {

class DesktopCalendarStore final : public EventStore {
public:
    using Log = std::function<void(LogLevel, const std::string&)>;

    // `service` may be absent (turned off). `withoutService` are the sources
    // read in its stead while it is not in use. Looks at no source. Without
    // `log`, lines go to the system log under the category "Calendar".
    DesktopCalendarStore(std::unique_ptr<EdsEventStore> service, std::vector<std::filesystem::path> named,
                         std::vector<std::filesystem::path> withoutService, Log log = {});

    [[nodiscard]] bool requestFullAccessToEvents() override;
    [[nodiscard]] EventAuthorizationStatus authorizationStatus() const override;
    [[nodiscard]] std::vector<StoredEvent> events(TimePoint start, TimePoint end) const override;
    [[nodiscard]] std::optional<std::string> changeStamp() const override;
    // After it, every call answers at once as a store that cannot be reached
    // (no events, no stamp, no access), reads no file and logs nothing: a
    // service read that the cancel ended says nothing about the service.
    void cancel() override;

private:
    // The named sources the service does not hold, read beside it; says once
    // for each of the others that it is left to the service.
    [[nodiscard]] IcalEventStore besideService() const;
    [[nodiscard]] bool cancelled() const { return cancelled_->load(); }

    std::unique_ptr<EdsEventStore> service_;
    std::shared_ptr<std::atomic<bool>> cancelled_;
    Log log_;  // quiet once cancelled
    std::vector<std::filesystem::path> named_;
    std::shared_ptr<SourceNotes> notes_;  // of both kinds of file reads below
    IcalEventStore filesWithoutService_;  // in the service's stead
    mutable std::mutex saidMutex_;
    mutable std::set<std::filesystem::path> saidLeftToService_;
};

}  // namespace platform
