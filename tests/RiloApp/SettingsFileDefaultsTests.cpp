// The small preferences kept in the settings file, written by the application
// or by hand.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "RiloApp/SettingsFileDefaults.h"
#include "tests/support/DebugLogWatch.h"

using namespace rilo;

TEST(SettingsFileDefaults, OnboardingDoneTakesWhatPeopleWriteAndIsNotDoneForAnythingElse) {
    const std::string key = "wrenly.onboarding.completed";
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
        QSettings settings(path, QSettings::IniFormat);
        SettingsFileDefaults defaults(settings);
        EXPECT_EQ(defaults.boolForKey(key), c.done);
        const auto lines = log.linesWith(key);
        ASSERT_EQ(lines.size(), c.logged ? 1u : 0u);
        if (c.logged) {
            EXPECT_NE(lines.front().find(std::string("\"") + c.written + "\""), std::string::npos) << lines.front();
        }
    }

    // What the application writes itself reads back, also from the file.
    const QString path = folder.filePath("written.conf");
    {
        QSettings settings(path, QSettings::IniFormat);
        SettingsFileDefaults defaults(settings);
        EXPECT_FALSE(defaults.boolForKey(key));
        defaults.setBool(key, true);
        EXPECT_TRUE(defaults.boolForKey(key));
    }
    QSettings reopened(path, QSettings::IniFormat);
    EXPECT_TRUE(SettingsFileDefaults(reopened).boolForKey(key));
}
