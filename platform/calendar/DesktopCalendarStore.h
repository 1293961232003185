// The user's calendars on the desktop: every calendar the desktop's calendar
// service serves, beside the iCalendar files and folders the user names. The
// service keeps its local calendars in a folder of .ics files too; that
// folder is read only while the service is not in use (turned off, or not
// answering, also when it lists calendars but none of them answers), so
// that no event is listed twice. For the same reason a named source that is
// that folder, or lies in it, is left to the service while it answers (older
// settings had to name the folder to read it beside another).
//
// Access is granted when the service answers with at least one enabled
// calendar, or a file source (a named one, or the local folder without the
// service) is readable.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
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
    // read in its stead while it is not in use.
    DesktopCalendarStore(std::unique_ptr<EdsEventStore> service, std::vector<std::filesystem::path> named,
                         std::vector<std::filesystem::path> withoutService, Log log = {});

    [[nodiscard]] bool requestFullAccessToEvents() override;
    [[nodiscard]] EventAuthorizationStatus authorizationStatus() const override;
    [[nodiscard]] std::vector<StoredEvent> events(TimePoint start, TimePoint end) const override;
    [[nodiscard]] std::optional<std::string> changeStamp() const override;
    void cancel() override;

private:
    std::unique_ptr<EdsEventStore> service_;
    Log log_;
    std::vector<std::filesystem::path> leftToService_;  // named, in the service's folder
    mutable std::atomic<bool> leftToServiceSaid_{false};
    IcalEventStore files_;                // beside the service
    IcalEventStore filesWithoutService_;  // in its stead
};

}  // namespace platform
