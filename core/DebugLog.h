// The application's plain-text debug log, "wrenly-debug.log" in the home
// folder, which a user or support person reads to follow what the application
// did. wrenlyLog() time-stamps each line and mirrors it into the system log;
// the recorder, the platform-recogniser engine and the meeting manager append
// their own bare lines. The file is private to the user (0600): dictated text
// and application names pass through it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace rilo {

// The log file's location, worked out once per process.
[[nodiscard]] const std::filesystem::path& debugLogPath();

// "[" + UTC time as yyyy-MM-ddTHH:mm:ssZ + "] " + message + "\n" appended to
// the file, and the message at info level in the system log under the
// "AppDelegate" category. Never fails to the caller; callable from any thread.
void wrenlyLog(std::string_view message) noexcept;

// Appends `text` + "\n" without a time stamp (the bare lines of the recorder,
// the platform recogniser and the meeting manager). A line that cannot be
// written is dropped.
void appendToDebugLog(std::string_view text) noexcept;

// A bare line of one of those components: `text` at info level in the system
// log under `category`, and appended to the file without a time stamp.
void wrenlyDebugLog(std::string_view category, std::string_view text) noexcept;

// The time-stamped line wrenlyLog() writes for `message` at `time`.
[[nodiscard]] std::string debugLogLine(std::string_view message, std::chrono::system_clock::time_point time);

}  // namespace rilo
