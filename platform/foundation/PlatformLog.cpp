// The system-log writer: one syslog(3) line per message, tagged with its
// subsystem and category, with any credential an error text echoed redacted.
#include "platform/foundation/PlatformLog.h"

#include <syslog.h>

#include <string>

#include "platform/foundation/Redaction.h"

namespace platform {

namespace {

int syslogPriority(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return LOG_DEBUG;
        case LogLevel::info: return LOG_INFO;
        case LogLevel::notice: return LOG_NOTICE;
        case LogLevel::warning: return LOG_WARNING;
        case LogLevel::error: return LOG_ERR;
        case LogLevel::fault: return LOG_CRIT;
    }
    return LOG_INFO;
}

}  // namespace

void systemLog(std::string_view subsystem, std::string_view category, LogLevel level,
               std::string_view message) noexcept {
    try {
        std::string line;
        line.reserve(subsystem.size() + category.size() + message.size() + 8);
        line.append("[").append(subsystem).append(":").append(category).append("] ").append(redactCredentials(message));
        // "%s" keeps any percent sign in the message from being read as a format.
        ::syslog(syslogPriority(level), "%s", line.c_str());
    } catch (...) {
        // Logging must never take the caller down.
    }
}

}  // namespace platform
