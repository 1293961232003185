// Reading the calendar sources from the settings.
#include "RiloApp/CalendarSettings.h"

#include "platform/calendar/IcalEventStore.h"

namespace rilo {

std::vector<std::filesystem::path> calendarSources(const QSettings& settings) {
    std::vector<std::filesystem::path> sources;
    for (const QString& entry : settings.value(calendarSourcesKey).toStringList()) {
        const QString path = entry.trimmed();
        if (!path.isEmpty()) sources.emplace_back(path.toStdString());
    }
    return sources;
}

std::vector<std::filesystem::path> calendarSourcesWithoutService(const QSettings& settings) {
    if (settings.contains(calendarSourcesKey)) return {};
    return platform::defaultCalendarSources();
}

bool useDesktopCalendarService(const QSettings& settings) {
    return settings.value(useDesktopCalendarServiceKey, true).toBool();
}

}  // namespace rilo
