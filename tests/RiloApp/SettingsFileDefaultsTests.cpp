// The small preferences kept in the settings file, written by the application
// or by hand, and what the application says about a file it cannot use.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "RiloApp/CalendarSettings.h"
#include "RiloApp/ServiceSettings.h"
#include "RiloApp/SettingsFileDefaults.h"
#include "tests/support/CapturedOutput.h"
#include "tests/support/DebugLogWatch.h"
#include "tests/support/ScopedEnvironment.h"

using namespace rilo;
namespace fs = std::filesystem;

namespace {

const std::string onboardingKey = "wrenly.onboarding.completed";
// Written where a write fails: its log lines must not reach the tests of the
// onboarding flag's own lines, which run beside these.
const std::string sessionKey = "wrenly.session.flag";
const QStringList knownKeys{"wrenly.onboarding.completed", serviceBaseURLKey, calendarSourcesKey,
                            useDesktopCalendarServiceKey};

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// Files in `folder` that are not `keep`: what a write left behind.
std::vector<std::string> othersIn(const fs::path& folder, const fs::path& keep) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != keep) names.push_back(entry.path().filename().string());
    return names;
}

}  // namespace

TEST(SettingsFileDefaults, OnboardingDoneTakesWhatPeopleWriteAndIsNotDoneForAnythingElse) {
    const std::string key = onboardingKey;
    struct Case {
        const char* written;
        bool done;
        bool logged;
    } cases[] = {
        {"true", true, false},   {"Yes", true, false},  {"on", true, false},   {"1", true, false},
        {"FALSE", false, false}, {"no", false, false},  {"OFF", false, false}, {"0", false, false},
        {"done", false, true},   {"yes!", false, true}, {"", false, true},
    };
    QTemporaryDir folder;
    int files = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const QString path = folder.filePath(QString("wrenly-%1.conf").arg(++files));
        std::ofstream(path.toStdString()) << "[General]\n" << key << "=" << c.written << "\n";
        DebugLogWatch log;
        SettingsFile file(path, knownKeys);
        SettingsFileDefaults defaults(file);
        EXPECT_EQ(defaults.boolForKey(key), c.done);
        // Tests beside this one log lines of the same key into the same log:
        // only this file's value, and this file, are looked for.
        EXPECT_EQ(log.linesWith("The setting " + key + " is \"" + c.written + "\"").size(), c.logged ? 1u : 0u);
        EXPECT_EQ(log.linesWith(path.toStdString()).size(), 0u);
    }

    // What the application writes itself reads back, also from the file.
    const QString path = folder.filePath("written.conf");
    {
        SettingsFile file(path, knownKeys);
        SettingsFileDefaults defaults(file);
        EXPECT_FALSE(defaults.boolForKey(key));
        defaults.setBool(key, true);
        EXPECT_TRUE(defaults.boolForKey(key));
        EXPECT_TRUE(file.settings().value(QString::fromStdString(key)).toBool());
    }
    SettingsFile reopened(path, knownKeys);
    EXPECT_TRUE(SettingsFileDefaults(reopened).boolForKey(key));
}

// Setting the flag changes its own line, or adds it, and keeps every other
// byte: comments, blank lines, order, unknown keys, line ends.
TEST(SettingsFileDefaults, SettingTheFlagKeepsEveryOtherByteOfAHandWrittenFile) {
    const std::string handWritten =
        "# Wrenly, by hand\n"
        "; keep this\n"
        "[service]\n"
        "baseURL=http://127.0.0.1:8766\n"
        "\n"
        "[General]\n"
        "# done yet?\n"
        "wrenly.onboarding.completed = no\n"
        "theme=dark\n"
        "\n"
        "[calendar]\n"
        "# sources=/old.ics\n"
        "sources=~/work.ics, /srv/team.ics\n";
    struct Case {
        const char* name;
        std::string before;
        std::string after;  // what only the flag's own line makes of it
    } cases[] = {
        {"its line changes", handWritten, replaced(handWritten, "completed = no\n", "completed = true\n")},
        {"a file without [General] gets it at its end", "[calendar]\nsources=~/a.ics\n# end",
         "[calendar]\nsources=~/a.ics\n# end\n[General]\nwrenly.onboarding.completed=true\n"},
        {"a [General] without the line gets it after its last line", "[General]\ntheme=dark\n\n[calendar]\nx=1\n",
         "[General]\ntheme=dark\nwrenly.onboarding.completed=true\n\n[calendar]\nx=1\n"},
        {"line ends of another system stay", "; a\r\n[General]\r\nwrenly.onboarding.completed=false\r\n",
         "; a\r\n[General]\r\nwrenly.onboarding.completed=true\r\n"},
        {"an empty file", "", "[General]\nwrenly.onboarding.completed=true\n"},
        {"a line that says it already stays in the user's words", "[General]\nwrenly.onboarding.completed=Yes\n",
         "[General]\nwrenly.onboarding.completed=Yes\n"},
    };
    QTemporaryDir folder;
    int files = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder.filePath(QString("wrenly-%1.conf").arg(++files)).toStdString();
        write(path, c.before);
        SettingsFile file(QString::fromStdString(path.string()), knownKeys);
        SettingsFileDefaults(file).setBool(onboardingKey, true);
        EXPECT_EQ(contents(path), c.after);
        EXPECT_TRUE(file.settings().value(QString::fromStdString(onboardingKey)).toString() == "true" ||
                    c.after == c.before);
        SettingsFile reopened(QString::fromStdString(path.string()), knownKeys);
        EXPECT_TRUE(SettingsFileDefaults(reopened).boolForKey(onboardingKey));
    }
}

// Where the flag's value runs on into the lines after it, no change of its
// own line could set it without changing those: the file is left as it was,
// the session goes on with the flag (and the next one without it), and the
// debug log names the line to mend and why, then and at each start.
TEST(SettingsFileDefaults, AFlagWhoseValueRunsOnIsNotWrittenAndItsLineIsNamed) {
    struct Case {
        std::string text;
        const char* named;
    } cases[] = {
        {"[General]\nwrenly.onboarding.completed=\"false\n[calendar]\nsources=~/a.ics\n",
         "line 2, \"wrenly.onboarding.completed=\"false\", runs on into the lines after it (a quote on it is not "
         "closed)"},
        {"# mine\r\n[General]\r\nwrenly.onboarding.completed=\"no\r\n[calendar]\r\nsources=~/a.ics",
         "line 3, \"wrenly.onboarding.completed=\"no\", runs on into the lines after it (a quote on it is not closed)"},
        {"wrenly.onboarding.completed=no\\\nnote=\"a quote in the line it runs on into\n",
         "line 1, \"wrenly.onboarding.completed=no\\\", runs on into the lines after it (it ends with a backslash)"},
    };
    QTemporaryDir folder;
    int files = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path path = folder.filePath(QString("wrenly-%1.conf").arg(++files)).toStdString();
        write(path, c.text);
        {
            SettingsFile file(QString::fromStdString(path.string()), knownKeys);
            SettingsFileDefaults defaults(file);
            DebugLogWatch log;
            defaults.setBool(onboardingKey, true);
            EXPECT_TRUE(defaults.boolForKey(onboardingKey));
            const auto lines = log.linesWith(path.string());
            EXPECT_EQ(lines.size(), 1u);
            for (const std::string& line : lines) EXPECT_NE(line.find(c.named), std::string::npos) << line;
        }
        EXPECT_EQ(contents(path), c.text);
        EXPECT_EQ(othersIn(path.parent_path(), path).size(), std::size_t(files - 1)) << "no copy is left beside it";
        // The next start names the line again, before onboarding comes back.
        SettingsFile reopened(QString::fromStdString(path.string()), knownKeys);
        SettingsFileDefaults defaults(reopened);
        DebugLogWatch log;
        EXPECT_FALSE(defaults.boolForKey(onboardingKey)) << "onboarding comes back";
        EXPECT_FALSE(defaults.boolForKey(onboardingKey));
        const auto lines = log.linesWith(path.string());
        EXPECT_EQ(lines.size(), 1u);
        for (const std::string& line : lines) EXPECT_NE(line.find(c.named), std::string::npos) << line;
        EXPECT_EQ(contents(path), c.text);
    }
}

// A setting given twice is named with both lines and the one whose value is
// used, which is Qt's: the last of the lines before any section and in
// [General], then of a section's lines, all of its repeats together. A
// setting Wrenly does not know is not used at all, and named so already.
TEST(SettingsFileDefaults, ASettingGivenTwiceIsNamedWithTheLineThatIsUsed) {
    const auto both = [](const char* lines, const char* key, const char* used, const char* unused) {
        return std::string("Lines ") + lines + " of the settings file # both set " + key + ": the value of line " +
               used + " is used, and that of line " + unused + " is not";
    };
    struct Case {
        const char* text;
        QString key;
        QString used;  // its value, as Qt reads it
        std::vector<std::string> named;
    } cases[] = {
        {"[calendar]\nsources=~/a.ics\nsources=~/b.ics\n",
         calendarSourcesKey,
         "~/b.ics",
         {both("2 and 3", "calendar/sources", "3", "2")}},
        {"[calendar]\nsources=~/a.ics\n[service]\nbaseURL=http://127.0.0.1:1\n[calendar]\nsources=~/b.ics\n",
         calendarSourcesKey,
         "~/b.ics",
         {both("2 and 6", "calendar/sources", "6", "2")}},
        {"[calendar]\nsources=~/a.ics\n[General]\ncalendar\\sources=~/top.ics\n",
         calendarSourcesKey,
         "~/a.ics",
         {both("2 and 4", "calendar/sources", "2", "4")}},
        {"[General]\nwrenly.onboarding.completed=no\nwrenly.onboarding.completed=false\n[calendar]\nx=1\n"
         "[General]\nwrenly.onboarding.completed=yes\n",
         "wrenly.onboarding.completed",
         "yes",
         {both("2 and 7", "wrenly.onboarding.completed", "7", "2"),
          both("3 and 7", "wrenly.onboarding.completed", "7", "3")}},
        {"[calendar]\ntheme=a\ntheme=b\n", "calendar/theme", "b", {}},
    };
    QTemporaryDir folder;
    int files = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QString path = folder.filePath(QString("wrenly-%1.conf").arg(++files));
        write(path.toStdString(), c.text);
        // Qt keeps what it read of a file by its name, whatever the format.
        const QString copy = folder.filePath(QString("qt-%1.conf").arg(files));
        write(copy.toStdString(), c.text);
        EXPECT_EQ(QSettings(copy, QSettings::IniFormat).value(c.key).toString(), c.used);
        DebugLogWatch log;
        SettingsFile file(path, knownKeys);
        EXPECT_EQ(file.settings().value(c.key).toString(), c.used);
        std::vector<std::string> named;
        for (const std::string& line : log.linesWith(" both set "))
            if (line.find(path.toStdString()) != std::string::npos)
                named.push_back(replaced(line.substr(line.find("Lines ")), path.toStdString(), "#"));
        EXPECT_EQ(named, c.named);
    }
}

// A settings file kept elsewhere (with the user's other files) stays a link;
// the file it leads to gets the change and keeps its mode.
TEST(SettingsFileDefaults, ALinkedFileStaysALinkAndItsTargetKeepsItsMode) {
    QTemporaryDir folder;
    const fs::path root = folder.path().toStdString();
    fs::create_directories(root / "dotfiles");
    const fs::path target = root / "dotfiles" / "wrenly.conf";
    write(target, "# mine\n[General]\nwrenly.onboarding.completed=false\n");
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(root / "config");
    const fs::path link = root / "config" / "ai.getwrenly.wrenly.conf";
    fs::create_symlink("../dotfiles/wrenly.conf", link);

    SettingsFile file(QString::fromStdString(link.string()), knownKeys);
    SettingsFileDefaults defaults(file);
    EXPECT_FALSE(defaults.boolForKey(onboardingKey));
    defaults.setBool(onboardingKey, true);

    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), "../dotfiles/wrenly.conf");
    EXPECT_EQ(contents(target), "# mine\n[General]\nwrenly.onboarding.completed=true\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_TRUE(othersIn(root / "dotfiles", target).empty());
}

// A write that cannot be finished (the disk is full, here a file size limit
// that holds for root too) leaves the file as it was and no copy beside it.
TEST(SettingsFileDefaults, AWriteThatFailsLeavesTheFileAsItWas) {
    QTemporaryDir folder;
    const fs::path path = folder.filePath("wrenly.conf").toStdString();
    const std::string before = "# " + std::string(4000, 'x') + "\n[General]\nwrenly.onboarding.completed=false\n";
    write(path, before);
    SettingsFile file(QString::fromStdString(path.string()), knownKeys);
    SettingsFileDefaults defaults(file);

    struct rlimit previous {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    defaults.setBool(sessionKey, true);
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(contents(path), before);
    EXPECT_TRUE(othersIn(path.parent_path(), path).empty());
    EXPECT_TRUE(defaults.boolForKey(sessionKey)) << "the session goes on with what it set";
}

// A settings file that exists but cannot be read is named on standard error
// and in the debug log; the session runs on the defaults and never writes it.
TEST(SettingsFileDefaults, AFileThatCannotBeReadIsNamedAndNeverWritten) {
    QTemporaryDir folder;
    const fs::path asFolder = folder.filePath("folder.conf").toStdString();
    fs::create_directories(asFolder);
    const fs::path locked = folder.filePath("locked.conf").toStdString();
    write(locked, "[General]\nwrenly.onboarding.completed=true\n[service]\nbaseURL=http://127.0.0.1:1\n");
    fs::permissions(locked, fs::perms::none);
    struct Case {
        fs::path path;
        const char* why;
    } cases[] = {{asFolder, "it is a folder"}, {locked, "Permission denied"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        if (c.path == locked && ::geteuid() == 0) {
            // Root reads a file whatever its mode: the folder above stands for it.
            continue;
        }
        struct stat before {};
        ASSERT_EQ(::stat(c.path.c_str(), &before), 0);
        DebugLogWatch log;
        testsupport::CapturedOutput standardError(testsupport::CapturedOutput::Stream::standardError);
        SettingsFile file(QString::fromStdString(c.path.string()), knownKeys);
        const std::string said = standardError.release();
        const std::string expected = c.path.string() + ": " + c.why;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_NE(said.find(expected), std::string::npos) << said;
        EXPECT_EQ(log.linesWith(expected).size(), 1u);

        EXPECT_TRUE(file.settings().allKeys().isEmpty());
        EXPECT_EQ(serviceBaseURL(file.settings()), "https://getwrenly.ai");
        SettingsFileDefaults defaults(file);
        EXPECT_FALSE(defaults.boolForKey(onboardingKey));
        defaults.setBool(sessionKey, true);
        EXPECT_TRUE(defaults.boolForKey(sessionKey));
        struct stat after {};
        ASSERT_EQ(::stat(c.path.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(fs::is_directory(c.path), c.path == asFolder);
    }
}

// What in a readable file cannot be used is named once in the debug log, and
// everything else is used: a line that is no setting, section or comment
// (with its number), text after a section's "]", a section or setting Wrenly
// does not know, a known name in the wrong case. Comments are never settings,
// whatever they hold, also after a section's "]".
TEST(SettingsFileDefaults, WhatCannotBeUsedIsNamedAndTheRestIsUsed) {
    QTemporaryDir folder;
    const QString path = folder.filePath("wrenly.conf");
    write(path.toStdString(),
          "# a \"quote that Qt would run on with\n"
          "[General]\n"
          "wrenly.onboarding.completed=yes\n"
          "just some words\n"
          "[calendar]\n"
          "# sources=/old.ics\n"
          "#useDesktopService=no\n"
          "sources=/srv/team.ics\n"
          "Sources=/srv/other.ics\n"
          "\n"
          "[Calendar]\n"
          "useDesktopService=no\n"
          "[Calendar]\n"
          "[extra] ; not Wrenly's\n"
          "a=1\n"
          "b=2\n"
          "[service] region=eu\n"
          "baseURL=http://127.0.0.1:8766\n"
          "timeout=3\n");
    DebugLogWatch log;
    SettingsFile file(path, knownKeys);
    QSettings& settings = file.settings();

    EXPECT_TRUE(SettingsFileDefaults(file).boolForKey(onboardingKey));
    EXPECT_EQ(calendarSources(settings), std::vector<fs::path>{"/srv/team.ics"});
    EXPECT_TRUE(useDesktopCalendarService(settings));
    EXPECT_EQ(serviceBaseURL(settings), "http://127.0.0.1:8766");

    const auto named = log.linesWith(path.toStdString());
    const auto lineWith = [&](const std::string& text) {
        return std::count_if(named.begin(), named.end(),
                             [&](const std::string& line) { return line.find(text) != std::string::npos; });
    };
    EXPECT_EQ(lineWith("Line 4 "), 1) << "the line that is neither";
    EXPECT_EQ(lineWith("\"just some words\""), 1);
    EXPECT_EQ(lineWith("calendar/Sources"), 1);
    EXPECT_EQ(lineWith("did you mean calendar/sources"), 1);
    EXPECT_EQ(lineWith("[Calendar]"), 1);
    EXPECT_EQ(lineWith("did you mean [calendar]"), 1);
    EXPECT_EQ(lineWith("[extra]"), 1);
    EXPECT_EQ(lineWith("service/timeout"), 1);
    EXPECT_EQ(lineWith("Line 17 "), 1) << "the text after a section's \"]\"";
    EXPECT_EQ(lineWith("\"region=eu\""), 1);
    EXPECT_EQ(lineWith("#"), 0) << "comments are never named";
    EXPECT_EQ(lineWith("not Wrenly's"), 0) << "comments are never named";
    EXPECT_EQ(named.size(), 6u);
}

// Names that Qt itself reads in another form (a byte-order mark before the
// first section, "%55" for "U", "\" for "/") are used, so none is named as
// unknown; and a file is read where no temporary file can be made.
TEST(SettingsFileDefaults, WhatQtReadsIsUsedAndNotNamed) {
    QTemporaryDir folder;
    struct Case {
        const char* name;
        const char* text;
        const char* temporaryFolder;  // nothing for the usual one; /proc takes no file, even from root
    } cases[] = {
        {"byte-order mark and CRLF",
         "\xEF\xBB\xBF[calendar]\r\nsources=/srv/team.ics\r\nuseDesktopService=no\r\n[service]\r\n"
         "baseURL=http://127.0.0.1:8766\r\n",
         nullptr},
        {"escaped names",
         "calendar\\sources=/srv/team.ics\n[calendar]\nuseDesktop%53ervice=no\n[service]\n"
         "base%55RL=http://127.0.0.1:8766\n",
         nullptr},
        {"no temporary folder",
         "# a comment\n[calendar]\nsources=/srv/team.ics\nuseDesktopService=no\n[service]\n"
         "baseURL=http://127.0.0.1:8766\n",
         "/proc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QString("%1.conf").arg(c.name));
        write(path.toStdString(), c.text);
        ScopedEnvironment environment;
        if (c.temporaryFolder) environment.set("TMPDIR", c.temporaryFolder);
        DebugLogWatch log;
        SettingsFile file(path, knownKeys);
        EXPECT_EQ(calendarSources(file.settings()), std::vector<fs::path>{"/srv/team.ics"});
        EXPECT_FALSE(useDesktopCalendarService(file.settings()));
        EXPECT_EQ(serviceBaseURL(file.settings()), "http://127.0.0.1:8766");
        EXPECT_EQ(log.linesWith(path.toStdString()), std::vector<std::string>{});
    }
}

// A file the user made read-only is left as it is, whoever Wrenly runs as;
// the session goes on with what it set.
TEST(SettingsFileDefaults, AReadOnlyFileIsNotWritten) {
    QTemporaryDir folder;
    const fs::path path = folder.filePath("wrenly.conf").toStdString();
    const std::string before = "[General]\nwrenly.session.flag=false\n";
    write(path, before);
    fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    SettingsFile file(QString::fromStdString(path.string()), knownKeys);
    SettingsFileDefaults defaults(file);
    DebugLogWatch log;
    defaults.setBool(sessionKey, true);
    EXPECT_EQ(contents(path), before);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(log.linesWith("it is read-only").size(), 1u);
    EXPECT_TRUE(defaults.boolForKey(sessionKey));
}

// Wrenly's settings are read as QSettings(identifier) reads them: the
// system-wide file gives what the user's does not set, and is never written.
TEST(SettingsFileDefaults, TheSystemWideFileGivesWhatTheUsersDoesNotSet) {
    QTemporaryDir user;
    QTemporaryDir system;
    QSettings::setPath(settingsFileFormat(), QSettings::UserScope, user.path());
    QSettings::setPath(settingsFileFormat(), QSettings::SystemScope, system.path());
    const QString application = "wrenly-test-settings";
    const fs::path systemFile = (system.path() + "/" + application + ".conf").toStdString();
    const std::string systemText = "[calendar]\nsources=/srv/team.ics\n[service]\nbaseURL=http://127.0.0.1:1\n";
    write(systemFile, systemText);
    const QString path = user.path() + "/" + application + ".conf";
    write(path.toStdString(), "# mine\n[service]\nbaseURL=http://127.0.0.1:8766\n");

    SettingsFile file(path, knownKeys, application);
    EXPECT_EQ(file.settings().fileName(), path);
    EXPECT_EQ(calendarSources(file.settings()), std::vector<fs::path>{"/srv/team.ics"});
    EXPECT_EQ(serviceBaseURL(file.settings()), "http://127.0.0.1:8766");
    SettingsFileDefaults(file).setBool(sessionKey, true);
    EXPECT_EQ(contents(path.toStdString()),
              "# mine\n[service]\nbaseURL=http://127.0.0.1:8766\n[General]\nwrenly.session.flag=true\n");
    EXPECT_EQ(contents(systemFile), systemText);
}

// Without a temporary folder each read still gets its own file's values,
// also when files of one size follow each other within a millisecond.
TEST(SettingsFileDefaults, WithoutATemporaryFolderEachReadGetsItsOwnFile) {
    QTemporaryDir folder;
    constexpr int files = 200;
    const auto address = [](int file) { return std::string("http://127.0.0.1:") + (file % 2 ? "2222" : "1111"); };
    for (int file = 0; file < files; ++file)
        write(folder.filePath(QString("%1.conf").arg(file, 3, 10, QChar('0'))).toStdString(),
              "[service]\nbaseURL=" + address(file) + "\n");
    ScopedEnvironment environment;
    environment.set("TMPDIR", "/proc");
    int wrong = 0;
    for (int file = 0; file < files; ++file) {
        SettingsFile settings(folder.filePath(QString("%1.conf").arg(file, 3, 10, QChar('0'))), knownKeys);
        wrong += serviceBaseURL(settings.settings()) != address(file);
    }
    EXPECT_EQ(wrong, 0);
}
