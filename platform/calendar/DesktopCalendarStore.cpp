// Choosing, at every call, between the service with the named files and the
// files alone, by whether the service answers now.
#include "platform/calendar/DesktopCalendarStore.h"

#include <algorithm>

namespace platform {

namespace {

std::vector<std::filesystem::path> joined(std::vector<std::filesystem::path> named,
                                          const std::vector<std::filesystem::path>& more) {
    for (const auto& path : more)
        if (std::find(named.begin(), named.end(), path) == named.end()) named.push_back(path);
    return named;
}

}  // namespace

DesktopCalendarStore::DesktopCalendarStore(std::unique_ptr<EdsEventStore> service,
                                           std::vector<std::filesystem::path> named,
                                           std::vector<std::filesystem::path> withoutService, Log log)
    : service_(std::move(service)), files_(named, log), filesWithoutService_(joined(named, withoutService), log) {}

bool DesktopCalendarStore::requestFullAccessToEvents() {
    return authorizationStatus() == EventAuthorizationStatus::fullAccess;
}

EventAuthorizationStatus DesktopCalendarStore::authorizationStatus() const {
    const auto calendars = service_ ? service_->calendarCount() : std::nullopt;
    if (calendars && *calendars > 0) return EventAuthorizationStatus::fullAccess;
    return (calendars ? files_ : filesWithoutService_).authorizationStatus();
}

std::vector<StoredEvent> DesktopCalendarStore::events(TimePoint start, TimePoint end) const {
    auto fromService = service_ ? service_->read(start, end) : std::nullopt;
    if (!fromService) return filesWithoutService_.events(start, end);
    auto fromFiles = files_.events(start, end);
    fromService->insert(fromService->end(), std::make_move_iterator(fromFiles.begin()),
                        std::make_move_iterator(fromFiles.end()));
    return std::move(*fromService);
}

std::optional<std::string> DesktopCalendarStore::changeStamp() const {
    const auto fromService = service_ ? service_->changeStamp() : std::nullopt;
    const bool inUse = fromService && *fromService != EdsEventStore::unavailableStamp;
    const auto& files = inUse ? files_ : filesWithoutService_;
    const auto fromFiles = files.sources().empty() ? std::optional<std::string>("") : files.changeStamp();
    if (!fromFiles) return std::nullopt;
    return (fromService ? *fromService : std::string("off")) + "\n--\n" + *fromFiles;
}

void DesktopCalendarStore::cancel() {
    if (service_) service_->cancel();
}

}  // namespace platform
