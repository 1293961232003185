#include "audio/DebugLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "platform/foundation/Paths.h"
#include "platform/foundation/PlatformLog.h"

namespace rilo {

std::filesystem::path debugLogFile() {
    return platform::homeDirectory() / "wrenly-debug.log";
}

void wrenlyDebugLog(std::string_view category, std::string_view text) noexcept {
    platform::systemLog(logSubsystem, category, platform::LogLevel::info, text);
    try {
        std::string line(text);
        line.push_back('\n');
        // The lines quote what the user said, so the file is the user's alone.
        const int fd = ::open(debugLogFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd < 0) return;
        const char* data = line.data();
        std::size_t left = line.size();
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written <= 0) break;
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ::close(fd);
    } catch (...) {
        // A debug line is never worth failing the caller for.
    }
}

}  // namespace rilo
