// Reading iCalendar files. Each query reads the files again, so that a file
// changed since the last fetch reads as it is now.
#include "platform/calendar/IcalEventStore.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/calendar/CalendarFetch.h"
#include "platform/foundation/Paths.h"

namespace platform {

namespace {

namespace fs = std::filesystem;

bool isReadableFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    std::ifstream file(path, std::ios::binary);
    return file.good();
}

bool isReadableFolder(const fs::path& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) return false;
    fs::directory_iterator listing(path, error);
    return !error;
}

std::optional<std::string> readFile(const fs::path& path) {
    if (!isReadableFile(path)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return std::move(text).str();
}

// The .ics files of a source in a fixed order; a file source stands for itself.
std::vector<fs::path> calendarFiles(const fs::path& source) {
    std::error_code error;
    if (!fs::is_directory(source, error)) return {source};
    std::vector<fs::path> files;
    fs::recursive_directory_iterator walk(source, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code kindError;
        if (walk->path().extension() == ".ics" && walk->is_regular_file(kindError)) files.push_back(walk->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

void defaultLog(LogLevel level, const std::string& message) {
    systemLog("ai.getwrenly.wrenly", "Calendar", level, message);
}

}  // namespace

IcalEventStore::IcalEventStore(std::vector<std::filesystem::path> sources, Log log)
    : sources_(std::move(sources)), log_(log ? std::move(log) : Log(defaultLog)) {}

bool IcalEventStore::requestFullAccessToEvents() {
    return authorizationStatus() == EventAuthorizationStatus::fullAccess;
}

EventAuthorizationStatus IcalEventStore::authorizationStatus() const {
    for (const auto& source : sources_)
        if (isReadableFile(source) || isReadableFolder(source)) return EventAuthorizationStatus::fullAccess;
    return EventAuthorizationStatus::denied;
}

std::vector<StoredEvent> IcalEventStore::events(TimePoint start, TimePoint end) const {
    CalendarFetch fetch(start, end, log_);
    for (const auto& source : sources_) {
        for (const auto& file : calendarFiles(source)) {
            std::error_code sizeError;
            if (const auto size = fs::file_size(file, sizeError); !sizeError && size > CalendarFetch::kMaxTextBytes) {
                log_(LogLevel::warning, "Skipped calendar file " + file.string() + ": it is larger than " +
                                            std::to_string(CalendarFetch::kMaxTextBytes / (1024 * 1024)) + " MiB");
                continue;
            }
            const auto contents = readFile(file);
            if (!contents) {
                log_(LogLevel::warning, "Skipped calendar file " + file.string() + ": it cannot be read");
                continue;
            }
            fetch.read(*contents, file.string());
        }
    }
    return fetch.takeEvents();
}

std::vector<std::filesystem::path> defaultCalendarSources() {
    return {applicationSupportDirectory() / "evolution" / "calendar"};
}

}  // namespace platform
