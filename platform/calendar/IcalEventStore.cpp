// Reading iCalendar files. Each query reads the files again, so that a file
// changed since the last fetch reads as it is now.
#include "platform/calendar/IcalEventStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/calendar/CalendarFetch.h"
#include "platform/foundation/CommentHint.h"
#include "platform/foundation/OneLine.h"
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

std::string systemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Why `source` can give no calendar, as far as can be told without reading
// its files; nothing when it is a file that opens or a folder that lists.
std::optional<std::string> sourceProblem(const fs::path& source) {
    struct stat status {};
    if (::stat(source.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return "it does not exist";
        return "it cannot be read: " + systemReason(errno);
    }
    if (S_ISDIR(status.st_mode)) {
        std::error_code error;
        fs::directory_iterator listing(source, error);
        if (error) return "it is a folder that cannot be read: " + error.message();
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) return "it is neither a file nor a folder";
    const int descriptor = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return "it cannot be read: " + systemReason(errno);
    ::close(descriptor);
    return std::nullopt;
}

// What a path as written in the settings may have meant instead.
std::string hintFor(const fs::path& source) {
    std::string hint;
    const std::string& text = source.native();
    if (text.find('$') != std::string::npos)
        hint += "; the settings file is not a shell, so \"$\" and environment variables in it are not expanded";
    if (text.find(',') != std::string::npos)
        hint +=
            "; a list in quotes is read as one path: to name several, write them without quotes, separated by "
            "commas";
    return hint + commentHint(text);
}

bool isCalendarFileName(const fs::path& path) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension == ".ics";
}

std::optional<std::string> readFile(const fs::path& path) {
    if (!isReadableFile(path)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return std::move(text).str();
}

// Calls `visit` with each .ics file of a source, in the order the folders
// list them; a file source stands for itself.
template <typename Visit>
void forEachCalendarFile(const fs::path& source, Visit&& visit) {
    std::error_code error;
    if (!fs::is_directory(source, error)) return visit(source);
    fs::recursive_directory_iterator walk(source, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code kindError;
        if (isCalendarFileName(walk->path()) && walk->is_regular_file(kindError)) visit(walk->path());
    }
}

// The .ics files of a source in a fixed order.
std::vector<fs::path> calendarFiles(const fs::path& source) {
    std::vector<fs::path> files;
    forEachCalendarFile(source, [&](const fs::path& file) { files.push_back(file); });
    std::sort(files.begin(), files.end());
    return files;
}

// 64-bit FNV-1a, spread by a final mix so that summing the hashes of many
// entries keeps them apart.
class EntryHash {
public:
    void add(const void* bytes, std::size_t size) {
        for (const auto* byte = static_cast<const unsigned char*>(bytes); size-- > 0; ++byte)
            value_ = (value_ ^ *byte) * 0x100000001b3ULL;
    }
    template <typename Number>
    void addNumber(Number number) {
        add(&number, sizeof number);
    }
    [[nodiscard]] std::uint64_t mixed() const {
        auto z = value_ + 0x9e3779b97f4a7c15ULL;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t value_ = 0xcbf29ce484222325ULL;
};

// What one path looks like on disk now: the file it names (device and inode,
// so a file saved by replacing it counts), its size, and when its contents and
// its entry last changed (the second also moves when a sync tool restores an
// older modification time). A path that cannot be looked at hashes as absent.
std::uint64_t entryState(const fs::path& path) {
    EntryHash hash;
    const auto& name = path.native();
    hash.add(name.data(), name.size());
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        hash.addNumber(-1);
        return hash.mixed();
    }
    hash.addNumber(static_cast<std::uint64_t>(status.st_dev));
    hash.addNumber(static_cast<std::uint64_t>(status.st_ino));
    hash.addNumber(static_cast<std::int64_t>(status.st_size));
    hash.addNumber(static_cast<std::int64_t>(status.st_mtim.tv_sec));
    hash.addNumber(static_cast<std::int64_t>(status.st_mtim.tv_nsec));
    hash.addNumber(static_cast<std::int64_t>(status.st_ctim.tv_sec));
    hash.addNumber(static_cast<std::int64_t>(status.st_ctim.tv_nsec));
    return hash.mixed();
}

void defaultLog(LogLevel level, const std::string& message) {
    systemLog("ai.getwrenly.wrenly", "Calendar", level, message);
}

}  // namespace

bool SourceNotes::firstWithout(const std::filesystem::path& path) {
    if (unnamed_.contains(path)) return false;
    std::lock_guard lock(mutex_);
    return without_.insert(path).second;
}

void SourceNotes::gave(const std::filesystem::path& path) {
    std::lock_guard lock(mutex_);
    without_.erase(path);
}

IcalEventStore::IcalEventStore(std::vector<std::filesystem::path> sources, Log log, std::shared_ptr<SourceNotes> notes)
    : sources_(std::move(sources)),
      // A path or a title may hold a line break: each line stays one line.
      log_([log = log ? std::move(log) : Log(defaultLog)](LogLevel level, const std::string& line) {
          log(level, oneLine(line));
      }),
      notes_(notes ? std::move(notes) : std::make_shared<SourceNotes>()) {}

void IcalEventStore::sayWithout(const std::filesystem::path& path, const std::string& kind,
                                const std::string& why) const {
    if (notes_->firstWithout(path))
        log_(LogLevel::warning, "Skipped calendar " + kind + " " + path.string() + ": " + why + hintFor(path));
}

bool IcalEventStore::requestFullAccessToEvents() {
    return authorizationStatus() == EventAuthorizationStatus::fullAccess;
}

// Each source is looked at, not only up to the first that can be read, so
// that every one that gives no calendar is named, also beside others that do.
EventAuthorizationStatus IcalEventStore::authorizationStatus() const {
    bool readable = false;
    for (const auto& source : sources_) {
        if (const auto problem = sourceProblem(source)) {
            sayWithout(source, "source", *problem);
            continue;
        }
        // A folder without calendar files still grants access: files put
        // into it later are read.
        readable = true;
        if (calendarFiles(source).empty()) sayWithout(source, "source", "it is a folder that holds no calendar file");
    }
    return readable ? EventAuthorizationStatus::fullAccess : EventAuthorizationStatus::denied;
}

std::vector<StoredEvent> IcalEventStore::events(TimePoint start, TimePoint end) const {
    CalendarFetch fetch(start, end, log_);
    for (const auto& source : sources_) {
        if (const auto problem = sourceProblem(source)) {
            sayWithout(source, "source", *problem);
            continue;
        }
        const auto files = calendarFiles(source);
        if (files.empty()) {
            sayWithout(source, "source", "it is a folder that holds no calendar file");
            continue;
        }
        bool gave = false;
        for (const auto& file : files) {
            std::error_code sizeError;
            if (const auto size = fs::file_size(file, sizeError); !sizeError && size > CalendarFetch::kMaxTextBytes) {
                log_(LogLevel::warning, "Skipped calendar file " + file.string() + ": it is larger than " +
                                            std::to_string(CalendarFetch::kMaxTextBytes / (1024 * 1024)) + " MiB");
                continue;
            }
            const auto contents = readFile(file);
            if (!contents) {
                sayWithout(file, "file", "it cannot be read");
                continue;
            }
            notes_->gave(file);
            gave = true;
            fetch.read(*contents, file.string());
        }
        if (gave) notes_->gave(source);
    }
    return fetch.takeEvents();
}

// Looks at each source and each of its .ics files, in whatever order the
// folders list them, and sums what it sees: the order-free sum needs neither a
// sorted list nor memory that grows with the folder, so a folder of tens of
// thousands of files costs one directory walk and one look per file.
std::optional<std::string> IcalEventStore::changeStamp() const {
    std::uint64_t sum = 0;
    std::uint64_t entries = 0;
    for (const auto& source : sources_) {
        sum += entryState(source);
        ++entries;
        std::error_code error;
        if (!fs::is_directory(source, error)) continue;
        forEachCalendarFile(source, [&](const fs::path& file) {
            sum += entryState(file);
            ++entries;
        });
    }
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%llu:%016llx", static_cast<unsigned long long>(entries),
                  static_cast<unsigned long long>(sum));
    return std::string(stamp);
}

std::vector<std::filesystem::path> defaultCalendarSources() {
    return {applicationSupportDirectory() / "evolution" / "calendar"};
}

}  // namespace platform
