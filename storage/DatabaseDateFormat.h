// How times are kept in the database: UTC text "yyyy-MM-dd HH:mm:ss.SSS", whose
// fixed width makes text order chronological. Reading also accepts the
// shorter forms "yyyy-MM-dd", "yyyy-MM-dd HH:mm" and "yyyy-MM-dd HH:mm:ss"
// (with "T" or a blank, up to nine fraction digits and a trailing "Z").
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace rilo {

// Truncated to the millisecond.
[[nodiscard]] std::string databaseDateText(std::chrono::system_clock::time_point time);
[[nodiscard]] std::optional<std::chrono::system_clock::time_point> parseDatabaseDate(std::string_view text);

}  // namespace rilo
