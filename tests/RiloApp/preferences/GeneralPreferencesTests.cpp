// The General tab: what its switches and the name field store, and how it
// follows settings changed elsewhere.
#include <QTest>
#include <thread>

#include "PreferencesFixture.h"

using namespace testsupport;
using Tab = rilo::PreferencesView::Tab;

TEST(GeneralPreferences, EachSwitchChangeSavesOnceAndANewStoreReadsTheLastPosition) {
    struct Case {
        const char* name;
        bool rilo::AppSettings::*field;
    };
    for (const Case& c : {Case{"clipboardFallback", &rilo::AppSettings::clipboardFallback},
                          Case{"autoLearnWords", &rilo::AppSettings::autoLearnWords}}) {
        SCOPED_TRACE(c.name);
        PreferencesFixture f;
        f.make();
        f.countSettingsSaves();
        auto* toggle = f.find<QAbstractButton>(c.name);
        const bool initial = f.app.state->settings.get().*c.field;
        EXPECT_EQ(toggle->isChecked(), initial);
        for (int press = 1; press <= 3; ++press) {
            QTest::mouseClick(toggle, Qt::LeftButton);
            EXPECT_EQ(f.settingsSaves(), press);
            EXPECT_EQ(f.app.state->settings.get().*c.field, press % 2 == 1 ? !initial : initial);
        }
        EXPECT_EQ(f.reopenedStore()->loadSettings().*c.field, !initial);
        EXPECT_TRUE(f.notice(Tab::general).isEmpty());
    }
}

TEST(GeneralPreferences, TheNameIsStoredAsTypedWithTheNextSaveOrWhenItsEditingEnds) {
    struct Case {
        const char* name;
        QString typed;
        std::function<void(PreferencesFixture&)> finish;
        std::optional<std::string> stored;
    };
    const auto flipSwitch = [](PreferencesFixture& f) { f.find<QAbstractButton>("autoLearnWords")->click(); };
    const auto pressReturn = [](PreferencesFixture& f) {
        QTest::keyClick(f.find<QLineEdit>("userName"), Qt::Key_Return);
    };
    const auto closeWindow = [](PreferencesFixture& f) { f.view->close(); };
    const std::vector<Case> cases = {
        {"a switch change", "Ada Lovelace", flipSwitch, "Ada Lovelace"},
        {"Return", "Ada", pressReturn, "Ada"},
        {"closing the window", "Grace", closeWindow, "Grace"},
        {"three blanks", "   ", flipSwitch, "   "},
        {"a cleared name", "", flipSwitch, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PreferencesFixture f;
        auto named = f.app.state->settings.get();
        named.userName = "Someone";
        f.app.state->settings = named;
        ASSERT_FALSE(f.app.state->saveSettings());
        f.make();
        auto* field = f.find<QLineEdit>("userName");
        EXPECT_EQ(field->text(), "Someone");
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, c.typed);
        // The running application sees the name at once.
        EXPECT_EQ(f.app.state->settings.get().userName, c.stored);
        c.finish(f);

        const auto document = f.storedSettingsDocument();
        if (c.stored)
            EXPECT_EQ(document.at("userName"), *c.stored);
        else
            EXPECT_FALSE(document.contains("userName")) << document.dump();
        EXPECT_EQ(f.reopenedStore()->loadSettings().userName, c.stored);
        EXPECT_EQ(field->text(), c.typed);
    }
}

TEST(GeneralPreferences, FollowsSettingsChangedElsewhereAlsoFromAnotherThread) {
    PreferencesFixture f;
    f.make();
    f.countSettingsSaves();
    auto changed = f.app.state->settings.get();
    changed.userName = "Grace";
    changed.clipboardFallback = true;
    std::thread([&] { f.app.state->settings = changed; }).join();
    f.settle();
    EXPECT_EQ(f.find<QLineEdit>("userName")->text(), "Grace");
    EXPECT_TRUE(f.find<QAbstractButton>("clipboardFallback")->isChecked());
    // Whoever changed the settings saves them; showing them saves nothing.
    EXPECT_EQ(f.settingsSaves(), 0);
}
