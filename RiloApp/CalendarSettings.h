// Which iCalendar files and folders the calendar service reads: a setting, so
// that calendars kept outside the desktop's default place can be named. Read
// when the meeting subsystem creates its calendar service.
#pragma once

#include <QSettings>
#include <filesystem>
#include <vector>

namespace rilo {

// The settings key of the calendar sources: a list of paths of .ics files and
// of folders that hold them.
inline constexpr const char* calendarSourcesKey = "calendar/sources";

// The stored sources without blank entries; an empty stored list means no
// calendars at all. Without the setting, the desktop's local calendars.
[[nodiscard]] std::vector<std::filesystem::path> calendarSources(const QSettings& settings);

}  // namespace rilo
