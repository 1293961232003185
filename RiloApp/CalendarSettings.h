// Which calendars the calendar service reads: the desktop's calendar service
// (unless turned off) and the iCalendar files and folders the user names, so
// that calendars kept outside the service can be read too. Read when the
// meeting subsystem creates its calendar service.
#pragma once

#include <QSettings>
#include <filesystem>
#include <vector>

namespace rilo {

// The settings key of the calendar sources: a list of paths of .ics files and
// of folders that hold them. A path that begins with "~" (alone or before a
// "/") begins in the home folder, and so does a relative path, so that what
// is read never depends on the folder Wrenly was started from.
inline constexpr const char* calendarSourcesKey = "calendar/sources";
// The settings key that turns reading the desktop's calendar service off.
inline constexpr const char* useDesktopCalendarServiceKey = "calendar/useDesktopService";

// The stored sources without blank entries, each an absolute path; none
// without the setting.
[[nodiscard]] std::vector<std::filesystem::path> calendarSources(const QSettings& settings);
// What is read in the service's stead while it is not in use: without the
// setting of sources, the desktop's local calendars (the folder the service
// keeps them in); with it, nothing beyond the named sources, so that an empty
// stored list still means no calendar files.
[[nodiscard]] std::vector<std::filesystem::path> calendarSourcesWithoutService(const QSettings& settings);
// Whether the desktop's calendar service is read; it is unless turned off
// (a yes/no setting, see yesNoSetting).
[[nodiscard]] bool useDesktopCalendarService(const QSettings& settings);

}  // namespace rilo
