// The main window offscreen: the sidebar, the page built at each tab choice,
// and the home page over the real store and the real client, with a
// screenshot of each state in <build>/screenshots/.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>
#include <map>

#include "MainWindowFixture.h"
#include "RiloApp/main/HistoryRow.h"
#include "RiloApp/main/HomeContent.h"
#include "RiloApp/main/Palette.h"

using namespace rilo;
using testsupport::MainWindowFixture;
using testsupport::ScriptedAnswer;

namespace {

// Stores `count` dictations a minute apart, the newest now, through the store
// itself, then lets the state load them as it does at start.
void storeDictations(MainWindowFixture& w, int count) {
    const auto now = w.app.scheduler.clock().now();
    for (int i = count - 1; i >= 0; --i) {
        DictationEntry entry(platform::Uuid(), "raw " + std::to_string(i),
                             "Dictation number " + std::to_string(i) + " about the quarterly plan", "general", 6.0, 0,
                             now - std::chrono::minutes(i) - std::chrono::hours(24 * (i >= 5 ? 1 : 0)));
        w.app.state->storage().saveDictation(entry);
    }
    w.app.state->initialize();
    w.app.settle();
}

QWidget* button(const MainWindowFixture& w, MenuBarTab tab) {
    return w.view->findChild<QWidget*>(QString("tab-") + QString::fromStdString(std::string(rawValue(tab))));
}

}  // namespace

TEST(Palette, HoldsTheExactDarkColours) {
    const std::vector<std::pair<QColor, std::array<double, 3>>> entries{
        {Palette::bg(), {0.078, 0.078, 0.086}},     {Palette::sidebar(), {0.067, 0.067, 0.075}},
        {Palette::card(), {0.118, 0.118, 0.13}},    {Palette::border(), {0.2, 0.2, 0.22}},
        {Palette::textPri(), {0.93, 0.93, 0.94}},   {Palette::textSec(), {0.6, 0.6, 0.64}},
        {Palette::textTer(), {0.42, 0.42, 0.46}},   {Palette::accent(), {0.35, 0.68, 0.5}},
        {Palette::tabActive(), {0.92, 0.92, 0.94}}, {Palette::tabActiveText(), {0.078, 0.078, 0.086}},
    };
    for (const auto& [color, rgb] : entries) {
        EXPECT_NEAR(color.redF(), rgb[0], 1e-4);
        EXPECT_NEAR(color.greenF(), rgb[1], 1e-4);
        EXPECT_NEAR(color.blueF(), rgb[2], 1e-4);
        EXPECT_EQ(color.alphaF(), 1.0);
    }
    EXPECT_EQ(Palette::flame(), QColor(255, 149, 0));
    EXPECT_EQ(&Palette::bg(), &Palette::bg());
}

TEST(MenuBarView, OpensOnHomeWithSettingsBelowTheDividerAndTheProfileOnlyWhileSignedIn) {
    MainWindowFixture w;
    w.make();
    EXPECT_EQ(w.view->minimumSize(), QSize(960, 620));
    EXPECT_EQ(w.view->findChild<QWidget*>("sidebar")->width(), 200);
    EXPECT_EQ(w.view->selectedTab(), MenuBarTab::home);
    EXPECT_EQ(w.view->page()->objectName(), "homeContent");
    EXPECT_TRUE(button(w, MenuBarTab::home)->property("selected").toBool());
    auto* bottom = w.view->findChild<QWidget*>("sidebarBottom");
    EXPECT_TRUE(bottom->isAncestorOf(button(w, MenuBarTab::settings)));
    EXPECT_FALSE(bottom->isAncestorOf(button(w, MenuBarTab::home)));
    EXPECT_TRUE(w.shows("User"));  // signed in, no name stored
    EXPECT_TRUE(w.shows("v0.1.0"));
    // A standard control on the page draws dark whatever the desktop's theme.
    EXPECT_EQ(w.view->page()->palette().color(QPalette::Window), Palette::bg());
    EXPECT_EQ(w.view->page()->palette().color(QPalette::Base), Palette::card());
    w.screenshot("home-signedIn");

    auto settings = w.app.state->settings.get();
    settings.userName = "";
    w.app.state->settings = settings;
    EXPECT_EQ(w.view->findChild<QLabel*>("profileName")->text(), "");
    EXPECT_TRUE(w.visible("profileRow").size() == 1);

    // Signing out shows at the next publication; nothing else is in the bottom section then.
    w.web.client->logout();
    w.app.state->settings = settings;
    EXPECT_TRUE(w.visible("profileRow").empty());
    QStringList bottomTexts;
    for (auto* label : bottom->findChildren<QLabel*>())
        if (label->isVisibleTo(bottom) && !label->text().isEmpty()) bottomTexts << label->text();
    EXPECT_EQ(bottomTexts, (QStringList{"Settings", "v0.1.0"}));
    w.screenshot("home-signedOut");

    MainWindowFixture unversioned(false);
    unversioned.make(std::string());
    EXPECT_TRUE(unversioned.shows("v?"));
    EXPECT_TRUE(unversioned.visible("profileRow").empty());
}

TEST(MenuBarView, EachTabChoiceBuildsAFreshPageAndTheSelectedTabChangesNothing) {
    MainWindowFixture w;
    w.make();
    EXPECT_EQ(w.dashboardRequests(), 1u);
    QWidget* firstHome = w.view->page();
    static_cast<QAbstractButton*>(button(w, MenuBarTab::home))->click();
    w.settle();
    EXPECT_EQ(w.view->page(), firstHome);
    EXPECT_EQ(w.dashboardRequests(), 1u);

    const std::map<MenuBarTab, QString> pages{{MenuBarTab::notes, "notesContent"},
                                              {MenuBarTab::dictionary, "dictionaryContent"},
                                              {MenuBarTab::integrations, "integrationsContent"},
                                              {MenuBarTab::settings, "settingsContent"}};
    for (MenuBarTab tab : {MenuBarTab::notes, MenuBarTab::dictionary, MenuBarTab::integrations, MenuBarTab::settings}) {
        static_cast<QAbstractButton*>(button(w, tab))->click();
        w.settle();
        EXPECT_EQ(w.view->selectedTab(), tab);
        EXPECT_EQ(w.view->page()->objectName(), pages.contains(tab) ? pages.at(tab) : QString("emptyPage"));
        EXPECT_TRUE(button(w, tab)->property("selected").toBool());
        EXPECT_FALSE(button(w, MenuBarTab::home)->property("selected").toBool());
    }
    static_cast<QAbstractButton*>(button(w, MenuBarTab::home))->click();
    w.settle();
    EXPECT_EQ(w.view->page()->objectName(), "homeContent");
    EXPECT_EQ(w.dashboardRequests(), 2u);  // a new page asks again

    // The same page shown again (the window closed and reopened) does not.
    w.view->hide();
    w.view->show();
    w.settle();
    EXPECT_EQ(w.dashboardRequests(), 2u);
}

TEST(HomeContent, ShowsStatisticsAndHistoryFromTheStoreAndNotesFromTheService) {
    MainWindowFixture w;
    w.web.service.script("GET", "/api/dashboard", {ScriptedAnswer::json(200, testsupport::dashboardWith(7))});
    storeDictations(w, 7);
    auto settings = w.app.state->settings.get();
    settings.userName = "Ada Lovelace";
    w.app.state->settings = settings;
    w.make();

    EXPECT_TRUE(w.shows("Welcome back, Ada."));
    EXPECT_TRUE(w.shows("Ada Lovelace"));
    EXPECT_TRUE(w.shows("49"));  // 7 dictations of 7 words
    EXPECT_TRUE(w.shows("words"));
    EXPECT_TRUE(w.shows("2"));  // today and yesterday
    EXPECT_TRUE(w.shows("days"));
    EXPECT_TRUE(w.shows("Right Ctrl"));
    EXPECT_TRUE(w.shows("Ctrl Alt A"));
    EXPECT_TRUE(w.shows("RECENT NOTES"));
    EXPECT_TRUE(w.shows("RECENT DICTATIONS"));
    EXPECT_TRUE(w.visible("permissionSlot").empty());
    EXPECT_TRUE(w.visible("statusSlot").empty());
    EXPECT_TRUE(w.visible("meetingBanner").empty());

    EXPECT_EQ(w.visible("noteRow").size(), 5u);
    EXPECT_EQ(w.visible<QLabel>("noteParticipant").size(), 3u);  // notes 1, 3 and 5 name one
    const auto histories = w.visible<HistoryRow>("historyRow");
    ASSERT_EQ(histories.size(), 5u);
    EXPECT_EQ(histories[0]->entry().polishedText, "Dictation number 0 about the quarterly plan");
    EXPECT_EQ(histories[4]->entry().polishedText, "Dictation number 4 about the quarterly plan");
    EXPECT_EQ(w.visible("rowDivider").size(), 8u);  // 4 between notes, 4 between dictations
    w.screenshot("full");

    // A new dictation through the whole pipeline: the newest row and the total follow.
    w.app.speech->transcript = "fresh words here";
    w.app.web.polishAnswer = "Fresh words here.";
    const HistoryRow* kept = histories[0];
    w.app.dictate();
    w.settle();
    const auto after = w.visible<HistoryRow>("historyRow");
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0]->entry().polishedText, "Fresh words here.");
    EXPECT_EQ(after[1], kept);  // the row of an entry still shown is the same row
    EXPECT_TRUE(w.shows("52"));
}

TEST(HomeContent, EmptyListsAndAFailingDashboardShowTheirEmptyCardsWithoutAMessage) {
    MainWindowFixture w;
    w.web.service.script("GET", "/api/dashboard", {ScriptedAnswer::json(500, {{"error", "Internal failure"}})});
    w.make();
    EXPECT_EQ(w.dashboardRequests(), 1u);
    for (const char* text :
         {"No Notes", "Your first notes appear here", "No dictations yet", "Hold Right Ctrl to start dictating"})
        EXPECT_TRUE(w.shows(text)) << text;
    for (const auto& text : w.visibleTexts()) EXPECT_FALSE(text.contains("failure")) << text.toStdString();
    EXPECT_TRUE(w.visible("alertBanner").empty());
    w.screenshot("empty");
}

TEST(HomeContent, BannersShowTheMicrophoneBeforeAccessibilityAndAnErrorBeforeTheSetUp) {
    MainWindowFixture w;
    w.make();
    auto& state = *w.app.state;
    state.hasMicrophone = false;
    state.hasAccessibility = false;
    w.settle();
    EXPECT_TRUE(w.shows("Microphone access needed"));
    EXPECT_FALSE(w.shows("Accessibility access needed for auto-paste"));
    w.screenshot("microphone");
    w.visible<QAbstractButton>("openSettings").at(0)->click();

    state.hasMicrophone = true;
    w.settle();
    EXPECT_FALSE(w.shows("Microphone access needed"));
    EXPECT_TRUE(w.shows("Accessibility access needed for auto-paste"));
    w.screenshot("accessibility");
    w.visible<QAbstractButton>("openSettings").at(0)->click();
    EXPECT_EQ(w.opened, (std::vector<platform::PrivacyPane>{platform::PrivacyPane::microphone,
                                                            platform::PrivacyPane::accessibility}));
    state.hasAccessibility = true;

    state.isModelLoaded = false;
    state.modelLoadingProgress = std::string("Setting up...");
    state.errorMessage = std::string("Transcription failed: the recording was empty");
    w.settle();
    EXPECT_TRUE(w.shows("Transcription failed: the recording was empty"));
    EXPECT_TRUE(w.visible("loadingBanner").empty());
    w.screenshot("alert");

    state.errorMessage = std::nullopt;
    w.settle();
    EXPECT_TRUE(w.visible("alertBanner").empty());
    EXPECT_TRUE(w.shows("Setting up..."));
    w.screenshot("loading");
    state.modelLoadingProgress = std::string("Ready");
    w.settle();
    EXPECT_TRUE(w.shows("Ready"));
    state.isModelLoaded = true;
    EXPECT_TRUE(w.visible("statusSlot").empty());
    EXPECT_TRUE(w.visible("permissionSlot").empty());
}

TEST(HomeContent, NamesAndNoteTitlesShowAsWrittenNeverAsMarkup) {
    MainWindowFixture w;
    w.web.service.script(
        "GET", "/api/dashboard",
        {ScriptedAnswer::json(200, {{"recentNotes", {{{"id", "x"}, {"title", "<b>Q3</b> & <i>plan</i>"}}}}})});
    auto settings = w.app.state->settings.get();
    settings.userName = "<b>Ada</b> <img src=x>";
    w.app.state->settings = settings;
    w.make();
    EXPECT_TRUE(w.shows("Welcome back, <b>Ada</b>."));
    EXPECT_TRUE(w.shows("<b>Ada</b> <img src=x>"));
    EXPECT_TRUE(w.shows("<b>Q3</b> & <i>plan</i>"));
    for (auto* label : w.view->findChildren<QLabel*>()) {
        if (label->text().contains('<')) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
    w.screenshot("htmlName");
}

TEST(HomeContent, ValuesThePageDoesNotShowRebuildNothing) {
    MainWindowFixture w;
    storeDictations(w, 3);
    w.make();
    QWidget* page = w.view->page();
    const auto rows = w.visible<HistoryRow>("historyRow");
    const auto pills = w.visible<QLabel>("statValue");
    w.app.state->phase = AppState::Phase::recording;
    for (int i = 0; i < 20; ++i) w.app.state->audioLevel = static_cast<float>(i) / 20.0f;
    w.settle();
    EXPECT_EQ(w.view->page(), page);
    EXPECT_EQ(w.visible<HistoryRow>("historyRow"), rows);
    EXPECT_EQ(w.visible<QLabel>("statValue"), pills);
}

TEST(MainWindowPages, GlyphsAndTextOnTheNearWhiteFillsAreDrawnInThePageBackground) {
    // The darkest pixel in the middle of the control: the glyph or the text, if it is dark.
    const auto darkestInTheMiddle = [](QWidget& control) {
        const QImage image = control.grab().toImage();
        const QRect middle(image.width() / 4, image.height() / 4, image.width() / 2, image.height() / 2);
        int darkest = 255;
        for (int y = middle.top(); y <= middle.bottom(); ++y)
            for (int x = middle.left(); x <= middle.right(); ++x)
                darkest = std::min(darkest, image.pixelColor(x, y).lightness());
        return darkest;
    };
    struct Case {
        MenuBarTab tab;
        const char* control;
        std::function<void(MainWindowFixture&)> prepare;
    };
    const std::vector<Case> cases = {
        {MenuBarTab::home, "dictationModeTile", nullptr},
        {MenuBarTab::notes, "addNote", nullptr},
        {MenuBarTab::notes, "createNote",
         [](MainWindowFixture& w) {
             w.visible<QAbstractButton>("addNote").at(0)->click();
             w.settle();
             QTest::keyClicks(w.visible<QLineEdit>("noteTitleField").at(0), "Standup");
             w.settle();
         }},
        {MenuBarTab::dictionary, "addButton",
         [](MainWindowFixture& w) {
             QTest::keyClicks(w.visible<QLineEdit>("newWord").at(0), "Kubernetes");
             w.settle();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        MainWindowFixture w;
        w.make();
        static_cast<QAbstractButton*>(button(w, c.tab))->click();
        w.settle();
        if (c.prepare) c.prepare(w);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();  // fades end
        const auto controls = w.visible(c.control);
        ASSERT_EQ(controls.size(), 1u);
        EXPECT_LT(darkestInTheMiddle(*controls[0]), 96);
    }
}
