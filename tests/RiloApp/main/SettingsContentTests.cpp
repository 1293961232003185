// The settings page offscreen in the main window, over the real store and the
// real client: its tabs, rows and cards in each state, with a screenshot of
// each in <build>/screenshots/SettingsContent-<tab>-<state>.png.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>

#include "MainWindowFixture.h"
#include "RiloApp/main/SettingsContent.h"
#include "service/SessionStore.h"
#include "tests/RiloApp/WrappedLabels.h"

using namespace rilo;
using testsupport::MainWindowFixture;
using testsupport::ScriptedAnswer;

namespace {

struct SettingsWindow : MainWindowFixture {
    explicit SettingsWindow(bool signedIn = false) : MainWindowFixture(signedIn) {}

    void open() {
        make();
        view->selectTab(MenuBarTab::settings);
        settle();
    }
    [[nodiscard]] SettingsContent& page() const { return *static_cast<SettingsContent*>(view->page()); }
    void chooseTab(const char* title) {
        view->findChild<QAbstractButton*>(QString("settingsTab-") + title)->click();
        settle();
    }
    [[nodiscard]] QAbstractButton* toggle(const QString& title) const {
        for (auto* each : visible<QAbstractButton>("toggle"))
            if (each->accessibleName() == title) return each;
        return nullptr;
    }
    [[nodiscard]] QComboBox* picker(const QString& title) const {
        for (auto* each : visible<QComboBox>("picker"))
            if (each->accessibleName() == title) return each;
        return nullptr;
    }
    void setEngine(STTEngineType engine) {
        AppSettings settings = app.state->settings.get();
        settings.sttEngine = engine;
        app.state->settings = settings;
        settle();
    }
    void pageShot(const QString& tab, const QString& state) const {
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        // The whole page, below the window's edge too.
        QWidget* whole = view->page()->findChild<QScrollArea*>()->widget();
        ASSERT_TRUE(whole->grab().save(folder + "/SettingsContent-" + tab + "-" + state + ".png"));
        testsupport::expectWrappedLabelsUncut(*whole, ("SettingsContent-" + tab + "-" + state).toStdString());
    }
};

}  // namespace

TEST(SettingsContent, OpensOnGeneralWithItsRowsAndTheStripMovesTheHighlight) {
    SettingsWindow w;
    w.open();
    EXPECT_EQ(w.page().selectedSettingsTab(), 0);
    EXPECT_TRUE(w.view->findChild<QWidget*>("settingsTab-General")->property("selected").toBool());
    for (const char* text : {"Settings", "Live Meeting Indicator", "Start Wrenly when Linux starts", "Show in Taskbar",
                             "Private Mode", "Don't save dictation history", "After Dictation", "Speech Engine"})
        EXPECT_TRUE(w.shows(text)) << text;
    EXPECT_EQ(w.visible<QAbstractButton>("toggle").size(), 7u);
    QComboBox* suffix = w.picker("After Dictation");
    ASSERT_NE(suffix, nullptr);
    QStringList options;
    for (int i = 0; i < suffix->count(); ++i) options << suffix->itemText(i);
    EXPECT_EQ(options, (QStringList{"None", "Space", "Period + Space", "Comma + Space", "New Line"}));
    EXPECT_EQ(suffix->width(), 130);
    EXPECT_TRUE(w.visible("engineStatus").empty());  // Apple Speech shows no status line
    w.pageShot("General", "appleSpeech");

    w.chooseTab("Calendar");
    EXPECT_EQ(w.page().selectedSettingsTab(), 3);
    EXPECT_FALSE(w.view->findChild<QWidget*>("settingsTab-General")->property("selected").toBool());
    EXPECT_TRUE(w.view->findChild<QWidget*>("settingsTab-Calendar")->property("selected").toBool());
    EXPECT_TRUE(w.shows("Show Events Without Participants"));
    EXPECT_TRUE(w.shows("Calendar Integration"));
    w.pageShot("Calendar", "default");

    // A page built anew opens on General again.
    w.view->selectTab(MenuBarTab::home);
    w.view->selectTab(MenuBarTab::settings);
    w.settle();
    EXPECT_EQ(w.page().selectedSettingsTab(), 0);
}

TEST(SettingsContent, ControlsSaveAtOnceAndARefusedSaveShowsTheStoreError) {
    SettingsWindow w;
    w.open();
    w.toggle("Private Mode")->click();
    w.settle();
    EXPECT_TRUE(w.app.state->settings.get().privateMode);
    EXPECT_TRUE(w.app.state->storage().loadSettings().privateMode);
    EXPECT_TRUE(w.toggle("Private Mode")->isChecked());
    w.picker("After Dictation")->activated(2);
    w.settle();
    EXPECT_EQ(w.app.state->storage().loadSettings().dictationSuffix, DictationSuffix::period);
    EXPECT_TRUE(w.visible("storeNotice").empty());

    w.app.refuseStoreWrites("settings", "INSERT", "disk is full");
    w.toggle("Always Show Pill")->click();
    w.settle();
    EXPECT_FALSE(w.app.state->settings.get().showPillAlways);
    ASSERT_EQ(w.visible<QLabel>("storeNotice").size(), 1u);
    EXPECT_TRUE(w.visible<QLabel>("storeNotice")[0]->text().startsWith("Not saved — "));
    EXPECT_TRUE(w.visible<QLabel>("storeNotice")[0]->text().contains("disk is full"));
    w.pageShot("General", "saveFailed");
}

TEST(SettingsContent, TheEngineSectionFollowsTheOnDeviceEngine) {
    SettingsWindow w;
    w.open();
    w.app.onDevice->downloading = true;  // the picker starts nothing more while one runs
    w.app.onDevice->progress = "Downloading Parakeet model (~400 MB on first run)…";
    w.picker("Speech Engine")->activated(1);
    w.settle();
    EXPECT_EQ(w.app.state->storage().loadSettings().sttEngine, STTEngineType::parakeet);
    EXPECT_TRUE(w.app.onDevice->setups.empty());
    EXPECT_TRUE(w.shows("Downloading Parakeet model (~400 MB on first run)…"));
    w.pageShot("General", "downloading");

    w.app.onDevice->downloading = false;
    w.app.state->parakeetReady = false;
    w.settle();
    EXPECT_TRUE(w.shows("Model not loaded yet — will download ~400 MB on first use"));
    w.pageShot("General", "notLoaded");

    w.app.state->parakeetReady = true;
    w.settle();
    EXPECT_TRUE(w.shows("Parakeet TDT ready — running 100% on device"));
    w.pageShot("General", "ready");

    w.setEngine(STTEngineType::appleSpeech);  // as the failed-load reset does
    EXPECT_TRUE(w.visible("engineStatus").empty());
    EXPECT_EQ(w.picker("Speech Engine")->currentText(), "Apple Speech (cloud-assisted)");
}

TEST(SettingsContent, TheAccountCardInItsThreeStatesAndSignOut) {
    {
        SettingsWindow w(false);
        w.open();
        w.chooseTab("Profile");
        EXPECT_TRUE(w.shows("Not signed in"));
        EXPECT_TRUE(w.visible("signOut").empty());
        EXPECT_TRUE(w.web.service.requests("GET", "/api/auth/session").empty());
        w.pageShot("Profile", "signedOut");
    }
    {
        SettingsWindow w(true);
        w.web.service.script("GET", "/api/auth/session", {ScriptedAnswer::json(500, {{"error", "down"}})});
        w.open();
        w.chooseTab("Profile");
        EXPECT_TRUE(w.shows("Signed in"));
        EXPECT_TRUE(w.shows("Connected"));
        w.pageShot("Profile", "signedIn");
    }
    SettingsWindow w(true);
    const nlohmann::json user{{"user", {{"id", "u1"}, {"email", "ada@example.com"}, {"fullName", "<b>Ada</b>"}}}};
    w.web.service.script("GET", "/api/auth/session", {ScriptedAnswer::json(200, user)});
    w.open();
    w.chooseTab("Profile");
    EXPECT_TRUE(w.shows("<b>Ada</b>"));  // as written, never as markup
    EXPECT_TRUE(w.shows("ada@example.com"));
    w.pageShot("Profile", "profile");

    w.visible<QAbstractButton>("signOut").at(0)->click();
    w.settle();
    EXPECT_TRUE(w.shows("Not signed in"));
    EXPECT_TRUE(w.visible("signOut").empty());
    EXPECT_FALSE(w.web.client->isLoggedIn());
    EXPECT_EQ(w.web.secrets->load(SessionStore::tokenKey), std::nullopt);
    EXPECT_EQ(w.web.requiresAuthPosts, 0);  // no sign-in window
    EXPECT_TRUE(w.view->isVisible());
}

TEST(SettingsContent, PermissionsAboutAndHotkeys) {
    SettingsWindow w;
    w.app.state->isModelLoaded = false;  // the speech engine not set up
    w.open();
    w.chooseTab("Profile");
    EXPECT_TRUE(w.shows("Not granted"));
    EXPECT_TRUE(w.shows("Unavailable"));
    EXPECT_TRUE(w.shows("0.1.0"));
    w.visible<QAbstractButton>("openAccessibilitySettings").at(0)->click();
    EXPECT_EQ(w.opened, std::vector<platform::PrivacyPane>{platform::PrivacyPane::accessibility});
    w.pageShot("Profile", "untrusted");

    w.trusted = true;
    w.app.state->hasAccessibility = true;
    w.app.state->isModelLoaded = true;
    w.settle();
    EXPECT_TRUE(w.shows("Granted"));
    EXPECT_TRUE(w.shows("Ready"));
    EXPECT_TRUE(w.visible("openAccessibilitySettings").empty());
    w.pageShot("Profile", "trusted");

    w.visible<QAbstractButton>("quit").at(0)->click();
    EXPECT_EQ(w.quits, 1);

    w.chooseTab("Hotkeys");
    EXPECT_EQ(w.visible("hotkeyRow").size(), 3u);
    QStringList caps;
    for (QWidget* cap : w.visible("kbd")) caps << cap->findChild<QLabel*>()->text();
    EXPECT_EQ(caps, (QStringList{"Right Ctrl", "Ctrl", "Alt", "A", "Right Ctrl", "Space"}));
    w.pageShot("Hotkeys", "default");
}

TEST(SettingsContent, TheScrollBarIsDrawnDarkLikeThePage) {
    SettingsWindow w;
    w.open();
    QScrollBar* bar = w.page().findChild<QScrollArea*>()->verticalScrollBar();
    ASSERT_TRUE(bar->isVisibleTo(w.view.get()));
    const QImage image = bar->grab().toImage();
    int brightest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) brightest = std::max(brightest, image.pixelColor(x, y).lightness());
    EXPECT_LT(brightest, 128);
}
