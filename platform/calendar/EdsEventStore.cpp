// The calendar service's store: opens the service's link library on its first
// call (see CalendarServiceLink.h) and reads what the link hands over with
// the file reader's own CalendarFetch.
#include "platform/calendar/EdsEventStore.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>

#include "platform/calendar/CalendarFetch.h"
#include "platform/calendar/CalendarServiceLink.h"
#include "platform/foundation/Paths.h"

namespace platform {

namespace {

constexpr const char* kLibraryName = "libwrenly_calendar_service.so";

std::atomic<std::size_t> linksLeft{0};

void defaultLog(LogLevel level, const std::string& message) {
    systemLog("ai.getwrenly.wrenly", "Calendar", level, message);
}

// Beside the executable (an installed Wrenly), else where the build put it.
std::vector<std::filesystem::path> libraryCandidates() {
    std::vector<std::filesystem::path> candidates;
    if (const auto folder = executableDirectory(); !folder.empty()) candidates.push_back(folder / kLibraryName);
#ifdef WRENLY_CALENDAR_SERVICE_BUILD_PATH
    candidates.emplace_back(WRENLY_CALENDAR_SERVICE_BUILD_PATH);
#endif
    return candidates;
}

// The library's entry point, or why there is none. The library is never
// closed: GLib's types cannot be unregistered.
calendar_service::EntryPoint openLibrary(std::string& failure) {
    for (const auto& candidate : libraryCandidates()) {
        std::error_code error;
        if (!std::filesystem::exists(candidate, error)) continue;
        void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = ::dlerror();
            failure = reason ? reason : candidate.string() + " cannot be opened";
            continue;
        }
        if (void* symbol = ::dlsym(handle, calendar_service::kEntryPointName))
            return reinterpret_cast<calendar_service::EntryPoint>(symbol);
        failure = candidate.string() + " has no entry point";
    }
    if (failure.empty()) failure = std::string(kLibraryName) + " is not installed";
    return nullptr;
}

}  // namespace

// The store's lines, which the link's thread may still send after the store
// is gone: the lock keeps a line from being said while the store goes.
struct EdsEventStore::Quiet {
    std::mutex mutex;
    bool quiet = false;

    void set() {
        std::lock_guard lock(mutex);
        quiet = true;
    }
};

EdsEventStore::EdsEventStore(Log log) : EdsEventStore(std::move(log), Timing{}) {}

EdsEventStore::EdsEventStore(Log log, Timing timing)
    : quiet_(std::make_shared<Quiet>()),
      log_([quiet = quiet_, log = log ? std::move(log) : Log(defaultLog)](LogLevel level, const std::string& line) {
          std::lock_guard lock(quiet->mutex);
          if (!quiet->quiet) log(level, line);
      }),
      timing_(timing) {}

EdsEventStore::~EdsEventStore() {
    quiet_->set();
}

std::size_t EdsEventStore::linksLeftRunning() {
    return linksLeft.load();
}

calendar_service::Link* EdsEventStore::link() const {
    if (link_ || linkFailed_) return link_.get();
    std::string failure;
    if (const auto entryPoint = openLibrary(failure)) {
        if (!entryPoint(
                calendar_service::kInterfaceVersion, log_, timing_.answerTimeout.count(), timing_.remoteRefresh.count(),
                [] { ++linksLeft; }, link_))
            failure = std::string(kLibraryName) + " is of another version";
    }
    if (link_) {
        std::lock_guard lock(cancelMutex_);
        openLink_ = link_.get();
        if (cancelled_) openLink_->stop();
    } else {
        linkFailed_ = true;
        log_(LogLevel::warning,
             "Calendar service unavailable, reading calendar files only: its client library "
             "cannot be loaded: " +
                 failure);
    }
    return link_.get();
}

bool EdsEventStore::requestFullAccessToEvents() {
    return authorizationStatus() == EventAuthorizationStatus::fullAccess;
}

EventAuthorizationStatus EdsEventStore::authorizationStatus() const {
    const auto count = calendarCount();
    return count && *count > 0 ? EventAuthorizationStatus::fullAccess : EventAuthorizationStatus::denied;
}

std::optional<std::size_t> EdsEventStore::calendarCount() const {
    std::lock_guard lock(mutex_);
    auto* service = link();
    if (service == nullptr) return std::nullopt;
    return service->calendarCount();
}

std::vector<StoredEvent> EdsEventStore::events(TimePoint start, TimePoint end) const {
    return read(start, end).value_or(std::vector<StoredEvent>{});
}

std::optional<std::vector<StoredEvent>> EdsEventStore::read(TimePoint start, TimePoint end) const {
    std::lock_guard lock(mutex_);
    auto* service = link();
    if (service == nullptr) return std::nullopt;
    auto reading = service->read(start, end);
    if (!reading || !reading->current) ++readsNotCurrent_;
    if (!reading) return std::nullopt;
    CalendarFetch fetch(start, end, log_);
    for (const auto& calendar : reading->calendars)
        fetch.read(calendar.text, "calendar " + calendar.name, calendar.name);
    return fetch.takeEvents();
}

std::optional<std::string> EdsEventStore::changeStamp() const {
    std::lock_guard lock(mutex_);
    auto* service = link();
    const auto stamp = service != nullptr ? service->stamp() : std::nullopt;
    if (!stamp) return unavailableStamp;
    // Counted, not flagged: a read that is not current may follow another,
    // and the stamp before it must not come back. Once reads are current
    // again, the stamp stays, and no more reads are asked for.
    if (readsNotCurrent_ == 0) return *stamp;
    return *stamp + "\n--\nreads not current " + std::to_string(readsNotCurrent_);
}

void EdsEventStore::cancel() {
    quiet_->set();
    std::lock_guard lock(cancelMutex_);
    cancelled_ = true;
    if (openLink_) openLink_->stop();
}

}  // namespace platform
