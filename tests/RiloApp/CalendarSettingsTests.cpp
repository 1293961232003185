// The calendar settings and their defaults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <fstream>

#include "RiloApp/CalendarSettings.h"
#include "platform/calendar/DesktopCalendarStore.h"
#include "platform/foundation/OneLine.h"
#include "tests/platform/calendar/IcsFixtures.h"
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
        {"false", false, false},  {"FALSE", false, false},   {"no", false, false}, {"No", false, false},
        {"off", false, false},    {"Off", false, false},     {"0", false, false},  {"true", true, false},
        {"Yes", true, false},     {"ON", true, false},       {"1", true, false},   {"maybe", true, true},
        {"2", true, true},        {"nein", true, true},      {"", true, true},     {"no way", true, true},
        {"no # off", true, true}, {"no\t# off", true, true}, {"#no", true, true},
    };
    const std::string commentHint = "a \"#\" after a value is part of the value: a comment there begins with \";\"";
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
        EXPECT_NE(lines.front().find(std::string("\"") + platform::oneLine(c.written) + "\""), std::string::npos)
            << lines.front();
        const bool afterABlank = std::string(c.written).find(" #") != std::string::npos ||
                                 std::string(c.written).find("\t#") != std::string::npos;
        EXPECT_EQ(lines.front().find(commentHint) != std::string::npos, afterABlank) << lines.front();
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
        {"~//work.ics", "/home/ann/work.ics"},
        {"~///cal//work.ics", "/home/ann/cal//work.ics"},
        {"~//", "/home/ann"},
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

namespace {

// The calendar files the application reads for `settings` without the
// desktop's service, with the lines it logs.
struct FileCalendars {
    explicit FileCalendars(const QSettings& settings)
        : store(nullptr, calendarSources(settings), calendarSourcesWithoutService(settings),
                [this](platform::LogLevel, const std::string& line) { lines.push_back(line); }) {}
    // Asks for access, as the calendar service does first, then reads.
    std::size_t firstRead() {
        (void)store.authorizationStatus();
        return read();
    }
    std::size_t read() {
        const auto now = std::chrono::system_clock::now();
        return store.events(now - std::chrono::hours(24), now + std::chrono::hours(24)).size();
    }
    [[nodiscard]] std::size_t linesWith(const std::string& text) const {
        return static_cast<std::size_t>(
            std::count_if(lines.begin(), lines.end(), [&](const auto& line) { return line.find(text) != line.npos; }));
    }

    platform::DesktopCalendarStore store;
    std::vector<std::string> lines;
};

// A calendar with one event that is on now.
std::string calendarOfNow() {
    const auto stamp = [](std::chrono::system_clock::time_point time) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
        std::tm fields{};
        gmtime_r(&seconds, &fields);
        char text[32];
        std::strftime(text, sizeof text, ":%Y%m%dT%H%M%SZ", &fields);
        return std::string(text);
    };
    const auto now = std::chrono::system_clock::now();
    return ics::calendar(
        ics::event("now", "Now", stamp(now - std::chrono::hours(1)), stamp(now + std::chrono::hours(1))));
}

}  // namespace

// Every entry that gives no calendar is named with why, alone or beside one
// that works, once however often the calendars are read.
TEST(CalendarSettings, EachSourceThatGivesNoCalendarIsNamedOnceWithWhy) {
    ics::ScratchFolder home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    home.write("cal/work.ics", calendarOfNow());
    home.write("upper/Work.ICS", calendarOfNow());
    std::filesystem::create_directories(home.path() / "empty");
    home.write("empty/notes.txt", "not a calendar");
    const bool root = ::geteuid() == 0;
    const auto locked = home.write("locked.ics", calendarOfNow());
    std::filesystem::permissions(locked, std::filesystem::perms::none);

    struct Case {
        const char* written;
        std::string named;  // what the line names
        const char* why;    // empty: the entry gives a calendar
        const char* hint;
    } cases[] = {
        {"~/cal/typo.ics", home.path() / "cal/typo.ics", "it does not exist", ""},
        {"~/nowhere/", home.path() / "nowhere/", "it does not exist", ""},
        {"~/empty", home.path() / "empty", "it is a folder that holds no calendar file", ""},
        {"$HOME/cal/work.ics", home.path() / "$HOME/cal/work.ics", "it does not exist", "not a shell"},
        {"\"~/cal/work.ics, ~/work.ics\"", home.path() / "cal/work.ics, ~/work.ics", "it does not exist",
         "a list in quotes is read as one path"},
        {"~/locked.ics", locked, "it cannot be read: Permission denied", ""},
        {"~/cal/work.ics # work", home.path() / "cal/work.ics # work", "it does not exist",
         "a \"#\" after a value is part of the value: a comment there begins with \";\""},
        {"~/upper", home.path() / "upper", "", ""},
    };
    QTemporaryDir folder;
    for (const auto& c : cases) {
        if (root && std::string(c.written) == "~/locked.ics") continue;  // root reads any file
        for (const bool besideOneThatWorks : {false, true}) {
            SCOPED_TRACE(std::string(c.written) + (besideOneThatWorks ? " beside ~/cal/work.ics" : " alone"));
            const std::string written = std::string("useDesktopService=no\nsources=") +
                                        (besideOneThatWorks ? "~/cal/work.ics, " : "") + c.written;
            QSettings settings(writtenSettings(folder, written), QSettings::IniFormat);
            FileCalendars calendars(settings);
            const std::size_t expected = (besideOneThatWorks ? 1u : 0u) + (*c.why == '\0' ? 1u : 0u);
            EXPECT_EQ(calendars.firstRead(), expected);
            EXPECT_EQ(calendars.read(), expected);
            if (*c.why == '\0') {
                EXPECT_TRUE(calendars.lines.empty()) << calendars.lines.front();
                continue;
            }
            ASSERT_EQ(calendars.lines.size(), 1u);
            const std::string& line = calendars.lines.front();
            EXPECT_NE(line.find(c.named + ": " + c.why), std::string::npos) << line;
            EXPECT_NE(line.find(c.hint), std::string::npos) << line;
        }
    }
}

TEST(CalendarSettings, ASourceIsNamedAgainOnlyAfterItGaveACalendarInBetween) {
    ics::ScratchFolder home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    QTemporaryDir folder;
    QSettings settings(writtenSettings(folder, "useDesktopService=no\nsources=~/work.ics"), QSettings::IniFormat);
    FileCalendars calendars(settings);
    const std::string missing = (home.path() / "work.ics").string() + ": it does not exist";

    EXPECT_EQ(calendars.firstRead(), 0u);
    EXPECT_EQ(calendars.read(), 0u);
    EXPECT_EQ(calendars.linesWith(missing), 1u);
    home.write("work.ics", calendarOfNow());
    EXPECT_EQ(calendars.read(), 1u);
    EXPECT_EQ(calendars.read(), 1u);
    std::filesystem::remove(home.path() / "work.ics");
    EXPECT_EQ(calendars.read(), 0u);
    EXPECT_EQ(calendars.read(), 0u);
    EXPECT_EQ(calendars.linesWith(missing), 2u);
    EXPECT_EQ(calendars.lines.size(), 2u);
}

// A quote left open runs on into the next line of the file: the path that
// results is named on one line, its line break written out.
TEST(CalendarSettings, APathWithALineBreakIsNamedOnOneLine) {
    ics::ScratchFolder home;
    ScopedEnvironment environment;
    environment.set("HOME", home.path().string());
    QTemporaryDir folder;
    QSettings settings(writtenSettings(folder, "sources=\"~/cal\nuseDesktopService=false"), QSettings::IniFormat);
    FileCalendars calendars(settings);
    EXPECT_EQ(calendars.firstRead(), 0u);
    ASSERT_EQ(calendars.lines.size(), 1u);
    EXPECT_NE(calendars.lines.front().find((home.path() / "cal").string() + "\\nuseDesktopService=false: "),
              std::string::npos)
        << calendars.lines.front();
    EXPECT_EQ(calendars.lines.front().find('\n'), std::string::npos);
}
