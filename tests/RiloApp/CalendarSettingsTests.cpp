// The calendar settings and their defaults.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "RiloApp/CalendarSettings.h"
#include "tests/support/ScopedEnvironment.h"

using namespace rilo;

using Paths = std::vector<std::filesystem::path>;

TEST(CalendarSettings, NamedSourcesGoBesideTheServiceAndReplaceItsLocalFolderWithoutIt) {
    ScopedEnvironment environment;
    environment.set("XDG_DATA_HOME", "/data/ann");
    QTemporaryDir folder;
    QSettings settings(folder.filePath("wrenly.ini"), QSettings::IniFormat);
    EXPECT_TRUE(calendarSources(settings).empty());
    EXPECT_EQ(calendarSourcesWithoutService(settings), Paths{"/data/ann/evolution/calendar"});
    EXPECT_TRUE(useDesktopCalendarService(settings));

    settings.setValue(calendarSourcesKey, QStringList{" /home/ann/work.ics ", "", "/home/ann/calendars"});
    EXPECT_EQ(calendarSources(settings), (Paths{"/home/ann/work.ics", "/home/ann/calendars"}));
    EXPECT_TRUE(calendarSourcesWithoutService(settings).empty());

    settings.setValue(calendarSourcesKey, QStringList{});
    EXPECT_TRUE(calendarSources(settings).empty());
    EXPECT_TRUE(calendarSourcesWithoutService(settings).empty());

    settings.setValue(useDesktopCalendarServiceKey, false);
    EXPECT_FALSE(useDesktopCalendarService(settings));
}
