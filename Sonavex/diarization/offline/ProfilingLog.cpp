#include "Sonavex/diarization/offline/ProfilingLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace sonavex {

void emitProfilingLine(std::string_view line, const AppLogger& failureLogger) noexcept {
    try {
        std::string text = "[Profiling] ";
        text.append(line);
        text.push_back('\n');
        errno = 0;
        const std::size_t written = std::fwrite(text.data(), 1, text.size(), stderr);
        if (written != text.size() || std::fflush(stderr) != 0) {
            const int code = errno != 0 ? errno : EIO;
            failureLogger.warning(std::string("Failed to write profiling log: ") + std::strerror(code));
        }
    } catch (...) {
        // Only the string could fail here; a timing line is never worth an error.
    }
}

}  // namespace sonavex
