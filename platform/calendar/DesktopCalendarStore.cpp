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

// The named path's parts after links and "..", without the empty part a
// trailing separator leaves.
std::vector<std::filesystem::path> resolvedParts(const std::filesystem::path& path) {
    std::error_code ignored;
    auto resolved = std::filesystem::weakly_canonical(path, ignored);
    if (resolved.empty()) resolved = path.lexically_normal();
    std::vector<std::filesystem::path> parts;
    for (const auto& part : resolved)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The named sources that are the service's folder of local calendars or lie
// in it (`inside`), or the others.
std::vector<std::filesystem::path> sourcesInServiceFolder(const std::vector<std::filesystem::path>& sources, bool inside) {
    const auto folder = resolvedParts(defaultCalendarSources().front());
    std::vector<std::filesystem::path> chosen;
    for (const auto& source : sources) {
        const auto parts = resolvedParts(source);
        const bool within = parts.size() >= folder.size() && std::equal(folder.begin(), folder.end(), parts.begin());
        if (within == inside) chosen.push_back(source);
    }
    return chosen;
}

}  // namespace

DesktopCalendarStore::DesktopCalendarStore(std::unique_ptr<EdsEventStore> service,
                                           std::vector<std::filesystem::path> named,
                                           std::vector<std::filesystem::path> withoutService, Log log)
    : service_(std::move(service)),
      log_(log),
      leftToService_(sourcesInServiceFolder(named, /*inside=*/true)),
      files_(sourcesInServiceFolder(named, /*inside=*/false), log),
      filesWithoutService_(joined(named, withoutService), log) {}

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
    if (!leftToService_.empty() && !leftToServiceSaid_.exchange(true) && log_) {
        for (const auto& source : leftToService_)
            log_(LogLevel::info, "Calendar source " + source.string() +
                                     " is read through the calendar service, whose local calendars it holds, "
                                     "and not a second time as a file");
    }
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
