// The bare-text debug lines of the recorder and the platform-recogniser
// engine: each goes to the system log under the caller's category and is
// appended, without a time stamp, to "wrenly-debug.log" in the home folder,
// the file the application's own debug log writes too.
#pragma once

#include <filesystem>
#include <string_view>

namespace rilo {

// The subsystem every log line of the application carries.
inline constexpr std::string_view logSubsystem = "ai.getwrenly.wrenly";

// "wrenly-debug.log" in the current user's home folder.
[[nodiscard]] std::filesystem::path debugLogFile();

// Writes `text` to the system log (info, `category`) and appends it with a
// line feed to the debug-log file. A file that cannot be opened drops the line.
void wrenlyDebugLog(std::string_view category, std::string_view text) noexcept;

}  // namespace rilo
