// The system log underneath every logger of the application and the speech
// package: syslog(3), with the subsystem and category carried in the message
// so that journald shows where a line came from.
#pragma once

#include <string_view>

namespace platform {

enum class LogLevel { debug, info, notice, warning, error, fault };

// Writes one line to the system log. Never throws; never blocks on a full log.
void systemLog(std::string_view subsystem, std::string_view category, LogLevel level, std::string_view message) noexcept;

}  // namespace platform
