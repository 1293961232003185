// Console lines, written whole so that lines of two threads never interleave.
#include "accessibility/ConsoleLog.h"

#include <cstdio>
#include <string>

namespace rilo {

void consoleLog(std::string_view line) noexcept {
    try {
        std::string whole(line);
        whole.push_back('\n');
        std::fwrite(whole.data(), 1, whole.size(), stderr);
    } catch (...) {
        // Out of memory for a log line: drop it.
    }
}

}  // namespace rilo
