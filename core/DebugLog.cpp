// Appending to the debug log: one open, write and close per line, so that the
// file can be removed or rotated while the application runs.
#include "core/DebugLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "core/RiloConstants.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Redaction.h"

namespace rilo {

namespace {

// One open, one write, one close: O_APPEND keeps lines of concurrent callers
// whole and in some order without a lock. A symbolic link in the log's place
// is not followed (the line is dropped), so dictated text never lands in a
// file someone else chose; a file left readable by others loses that access
// before anything is written to it.
void appendLine(const std::string& line) noexcept {
    const int fd = ::open(debugLogPath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || ((info.st_mode & 0777) != 0600 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return;
    }
    // A message holding a zero byte is written up to it.
    const std::size_t length = std::strlen(line.c_str());
    [[maybe_unused]] const auto written = ::write(fd, line.data(), length);
    ::close(fd);
}

}  // namespace

const std::filesystem::path& debugLogPath() {
    static const std::filesystem::path path = platform::homeDirectory() / "wrenly-debug.log";
    return path;
}

std::string debugLogLine(std::string_view message, std::chrono::system_clock::time_point time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line;
    line.reserve(message.size() + 24);
    line.append("[").append(stamp).append("] ").append(platform::redactCredentials(message)).append("\n");
    return line;
}

void wrenlyLog(std::string_view message) noexcept {
    platform::systemLog(RiloConstants::bundleIdentifier, "AppDelegate", platform::LogLevel::info, message);
    try {
        appendLine(debugLogLine(message, std::chrono::system_clock::now()));
    } catch (...) {
        // The debug log never takes its caller down.
    }
}

void wrenlyDebugLog(std::string_view category, std::string_view text) noexcept {
    platform::systemLog(RiloConstants::bundleIdentifier, category, platform::LogLevel::info, text);
    appendToDebugLog(text);
}

void appendToDebugLog(std::string_view text) noexcept {
    try {
        std::string line = platform::redactCredentials(text);
        line.push_back('\n');
        appendLine(line);
    } catch (...) {
    }
}

}  // namespace rilo
