// The calendar sources setting and its default.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "RiloApp/CalendarSettings.h"
#include "tests/support/ScopedEnvironment.h"

using namespace rilo;

TEST(CalendarSettings, StoredSourcesWinOverTheDesktopsLocalCalendars) {
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", "/data/ann");
    QTemporaryDir folder;
    QSettings settings(folder.filePath("wrenly.ini"), QSettings::IniFormat);
    EXPECT_EQ(calendarSources(settings), std::vector<std::filesystem::path>{"/data/ann/evolution/calendar"});

    settings.setValue(calendarSourcesKey, QStringList{" /home/ann/work.ics ", "", "/home/ann/calendars"});
    EXPECT_EQ(calendarSources(settings),
              (std::vector<std::filesystem::path>{"/home/ann/work.ics", "/home/ann/calendars"}));

    settings.setValue(calendarSourcesKey, QStringList{});
    EXPECT_TRUE(calendarSources(settings).empty());
}
