// The calendar settings and their defaults.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "RiloApp/CalendarSettings.h"
#include "tests/support/DebugLogWatch.h"
#include "tests/support/ScopedEnvironment.h"

using namespace rilo;

using Paths = std::vector<std::filesystem::path>;

namespace {

// A settings file as a user writes it by hand: `lines` under [calendar]. A
// new file each time: Qt keeps what it read of a file it has seen.
QString writtenSettings(const QTemporaryDir& folder, const std::string& lines) {
    static int files = 0;
    const QString path = folder.filePath(QString("wrenly-%1.conf").arg(++files));
    std::ofstream(path.toStdString()) << "[calendar]\n" << lines << "\n";
    return path;
}

}  // namespace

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

TEST(CalendarSettings, TheServiceSwitchTakesWhatPeopleWriteAndKeepsItOnForAnythingElse) {
    struct Case {
        const char* written;
        bool used;
        bool logged;
    } cases[] = {
        {"false", false, false}, {"FALSE", false, false}, {"no", false, false}, {"No", false, false},
        {"off", false, false},   {"Off", false, false},   {"0", false, false},  {"true", true, false},
        {"Yes", true, false},    {"ON", true, false},     {"1", true, false},   {"maybe", true, true},
        {"2", true, true},       {"nein", true, true},    {"", true, true},     {"no way", true, true},
    };
    QTemporaryDir folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        DebugLogWatch log;
        QSettings settings(writtenSettings(folder, std::string("useDesktopService=") + c.written),
                           QSettings::IniFormat);
        EXPECT_EQ(useDesktopCalendarService(settings), c.used);
        const auto lines = log.linesWith("calendar/useDesktopService");
        if (!c.logged) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines.front().find(std::string("\"") + c.written + "\""), std::string::npos) << lines.front();
    }

    DebugLogWatch log;
    QSettings without(writtenSettings(folder, "sources=/srv/team.ics"), QSettings::IniFormat);
    EXPECT_TRUE(useDesktopCalendarService(without));
    EXPECT_TRUE(log.linesWith("calendar/useDesktopService").empty());
}

TEST(CalendarSettings, SourcePathsBeginInTheHomeFolderUnlessAbsolute) {
    ScopedEnvironment environment;
    environment.set("HOME", "/home/ann");
    QTemporaryDir folder;
    struct Case {
        const char* written;
        std::filesystem::path read;
    } cases[] = {
        {"~/x.ics", "/home/ann/x.ics"},
        {"~", "/home/ann"},
        {"calendars/work.ics", "/home/ann/calendars/work.ics"},
        {"work.ics", "/home/ann/work.ics"},
        {"/srv/calendars/team.ics", "/srv/calendars/team.ics"},
        {"/srv/~/team.ics", "/srv/~/team.ics"},
    };
    for (const auto& c : cases) {
        QSettings settings(writtenSettings(folder, std::string("sources=") + c.written), QSettings::IniFormat);
        EXPECT_EQ(calendarSources(settings), Paths{c.read}) << c.written;
    }

    // Several at once, as the README's example writes them.
    QSettings settings(writtenSettings(folder, "sources=~/work.ics, calendars, /srv/team.ics"), QSettings::IniFormat);
    EXPECT_EQ(calendarSources(settings), (Paths{"/home/ann/work.ics", "/home/ann/calendars", "/srv/team.ics"}));
}
