// Choosing, at every call, between the service with the named files and the
// files alone, by whether the service answers now.
#include "platform/calendar/DesktopCalendarStore.h"

#include <algorithm>

#include "platform/foundation/OneLine.h"

namespace platform {

namespace {

std::vector<std::filesystem::path> joined(std::vector<std::filesystem::path> named,
                                          const std::vector<std::filesystem::path>& more) {
    for (const auto& path : more)
        if (std::find(named.begin(), named.end(), path) == named.end()) named.push_back(path);
    return named;
}

// The sources read without the service that the user did not name.
std::vector<std::filesystem::path> unnamedOf(const std::vector<std::filesystem::path>& named,
                                             const std::vector<std::filesystem::path>& withoutService) {
    std::vector<std::filesystem::path> unnamed;
    for (const auto& path : withoutService)
        if (std::find(named.begin(), named.end(), path) == named.end()) unnamed.push_back(path);
    return unnamed;
}

// The named path's parts after links and "..", without the empty part a
// trailing separator leaves. Looks at each part on disk.
std::vector<std::filesystem::path> resolvedParts(const std::filesystem::path& path) {
    std::error_code ignored;
    auto resolved = std::filesystem::weakly_canonical(path, ignored);
    if (resolved.empty()) resolved = path.lexically_normal();
    std::vector<std::filesystem::path> parts;
    for (const auto& part : resolved)
        if (!part.empty()) parts.push_back(part);
    return parts;
}

DesktopCalendarStore::Log quietOnceCancelled(DesktopCalendarStore::Log log,
                                             std::shared_ptr<std::atomic<bool>> cancelled) {
    return [log = std::move(log), cancelled = std::move(cancelled)](LogLevel level, const std::string& line) {
        if (cancelled->load()) return;
        if (log)
            log(level, oneLine(line));
        else
            systemLog("ai.getwrenly.wrenly", "Calendar", level, oneLine(line));
    };
}

}  // namespace

DesktopCalendarStore::DesktopCalendarStore(std::unique_ptr<EdsEventStore> service,
                                           std::vector<std::filesystem::path> named,
                                           std::vector<std::filesystem::path> withoutService, Log log)
    : service_(std::move(service)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)),
      log_(quietOnceCancelled(std::move(log), cancelled_)),
      named_(std::move(named)),
      notes_(std::make_shared<SourceNotes>(unnamedOf(named_, withoutService))),
      filesWithoutService_(joined(named_, withoutService), log_, notes_) {}

IcalEventStore DesktopCalendarStore::besideService() const {
    const auto folder = resolvedParts(defaultCalendarSources().front());
    std::vector<std::filesystem::path> beside;
    for (const auto& source : named_) {
        const auto parts = resolvedParts(source);
        if (parts.size() < folder.size() || !std::equal(folder.begin(), folder.end(), parts.begin())) {
            beside.push_back(source);
            continue;
        }
        std::lock_guard lock(saidMutex_);
        if (saidLeftToService_.insert(source).second)
            log_(LogLevel::info, "Calendar source " + source.string() +
                                     " is read through the calendar service, whose local calendars it holds, "
                                     "and not a second time as a file");
    }
    return IcalEventStore(std::move(beside), log_, notes_);
}

bool DesktopCalendarStore::requestFullAccessToEvents() {
    return authorizationStatus() == EventAuthorizationStatus::fullAccess;
}

EventAuthorizationStatus DesktopCalendarStore::authorizationStatus() const {
    if (cancelled()) return EventAuthorizationStatus::denied;
    const auto calendars = service_ ? service_->calendarCount() : std::nullopt;
    if (cancelled()) return EventAuthorizationStatus::denied;
    if (calendars && *calendars > 0) return EventAuthorizationStatus::fullAccess;
    return calendars ? besideService().authorizationStatus() : filesWithoutService_.authorizationStatus();
}

std::vector<StoredEvent> DesktopCalendarStore::events(TimePoint start, TimePoint end) const {
    if (cancelled()) return {};
    auto fromService = service_ ? service_->read(start, end) : std::nullopt;
    if (cancelled()) return {};
    auto fromFiles = fromService ? besideService().events(start, end) : filesWithoutService_.events(start, end);
    if (cancelled()) return {};
    if (!fromService) return fromFiles;
    fromService->insert(fromService->end(), std::make_move_iterator(fromFiles.begin()),
                        std::make_move_iterator(fromFiles.end()));
    return std::move(*fromService);
}

std::optional<std::string> DesktopCalendarStore::changeStamp() const {
    if (cancelled()) return std::nullopt;
    const auto fromService = service_ ? service_->changeStamp() : std::nullopt;
    if (cancelled()) return std::nullopt;
    const bool inUse = fromService && *fromService != EdsEventStore::unavailableStamp;
    const auto files = inUse ? besideService() : filesWithoutService_;
    const auto fromFiles = files.sources().empty() ? std::optional<std::string>("") : files.changeStamp();
    if (!fromFiles || cancelled()) return std::nullopt;
    return (fromService ? *fromService : std::string("off")) + "\n--\n" + *fromFiles;
}

void DesktopCalendarStore::cancel() {
    cancelled_->store(true);
    if (service_) service_->cancel();
}

}  // namespace platform
