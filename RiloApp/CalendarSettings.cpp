// Reading the calendar sources from the settings.
#include "RiloApp/CalendarSettings.h"

#include "RiloApp/SettingValues.h"
#include "platform/calendar/IcalEventStore.h"
#include "platform/foundation/Paths.h"

namespace rilo {

namespace {

// Text only: whether the path exists, or where a link leads, is the calendar
// reader's business, off the main thread.
std::filesystem::path sourcePath(const QString& entry) {
    const std::string text = entry.toStdString();
    // However many slashes follow "~", the rest stays in the home folder:
    // joined on as an absolute path it would replace the home folder.
    if (text == "~" || text.starts_with("~/")) {
        const auto rest = text.find_first_not_of('/', 1);
        return rest == std::string::npos ? platform::homeDirectory() : platform::homeDirectory() / text.substr(rest);
    }
    const std::filesystem::path path(text);
    if (path.is_absolute()) return path;
    return platform::homeDirectory() / path;
}

}  // namespace

std::vector<std::filesystem::path> calendarSources(const QSettings& settings) {
    std::vector<std::filesystem::path> sources;
    for (const QString& entry : settings.value(calendarSourcesKey).toStringList()) {
        const QString path = entry.trimmed();
        if (!path.isEmpty()) sources.push_back(sourcePath(path));
    }
    return sources;
}

std::vector<std::filesystem::path> calendarSourcesWithoutService(const QSettings& settings) {
    if (settings.contains(calendarSourcesKey)) return {};
    return platform::defaultCalendarSources();
}

bool useDesktopCalendarService(const QSettings& settings) {
    return yesNoSetting(settings, useDesktopCalendarServiceKey, true);
}

}  // namespace rilo
