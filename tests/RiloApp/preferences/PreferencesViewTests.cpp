// The window: its tabs, their order, size and labels, and a picture of each.
#include <QTabBar>

#include "PreferencesFixture.h"

using namespace testsupport;
using Tab = rilo::PreferencesView::Tab;

TEST(PreferencesTab, RawValuesAreTheLabelsAndNothingElseMakesATab) {
    const std::vector<std::pair<Tab, const char*>> symbols = {{Tab::general, "gear"},
                                                              {Tab::dictionary, "book"},
                                                              {Tab::shortcuts, "command"},
                                                              {Tab::advanced, "slider.horizontal.3"},
                                                              {Tab::about, "info.circle"}};
    for (const auto& [tab, symbol] : symbols) {
        EXPECT_EQ(rilo::fromRawValue<Tab>(rilo::rawValue(tab)), tab);
        EXPECT_EQ(rilo::symbolName(tab), symbol);
    }
    for (const char* text : {"general", "GENERAL", " General", "General ", "", "Settings"})
        EXPECT_EQ(rilo::fromRawValue<Tab>(text), std::nullopt) << '"' << text << '"';
}

TEST(PreferencesWindow, OpensOnGeneralWithTheFiveTabsInOrderAtItsFixedSize) {
    PreferencesFixture f;
    rilo::PreferencesView view(*f.app.state, *f.client);
    view.show();
    EXPECT_EQ(view.selectedTab(), Tab::general);
    EXPECT_EQ(view.size(), QSize(520, 400));
    QStringList labels;
    for (int i = 0; i < view.tabView()->count(); ++i) {
        labels << view.tabView()->tabText(i);
        EXPECT_FALSE(view.tabView()->tabIcon(i).isNull());
    }
    EXPECT_EQ(labels, QStringList({"General", "Dictionary", "Shortcuts", "Advanced", "About"}));
}

TEST(PreferencesWindow, EachTabShowsItsTexts) {
    PreferencesFixture f;
    f.client->setAuthToken("access");
    f.app.state->isModelLoaded = false;
    auto word = rilo::newCustomWord("Wrenly", "REN-lee", "product", f.app.scheduler.clock().now());
    f.app.state->addWord(word);
    f.app.state->addWord(rilo::newCustomWord("Kubernetes", "", "", f.app.scheduler.clock().now()));
    f.app.state->addShortcut(rilo::newVoiceShortcut(
        "insert signature", "Best regards,\nAda Lovelace\nAnalytical Engines Ltd.", f.app.scheduler.clock().now()));
    f.make();
    const std::map<Tab, QStringList> expected = {
        {Tab::general,
         {"Dictation", "Clipboard fallback mode", "Auto-learn unrecognized words", "Keyboard Shortcuts",
          "Right Ctrl (hold)", "Push-to-talk dictation", "Hold to record, release to stop", "Right Ctrl + Space",
          "Toggle dictation", "Tap to start, tap again to stop", "Ctrl Alt A", "Ask Mode",
          "Select text first, then speak command", "Ctrl Alt S", "Screenshot AI", "Capture screen for AI analysis",
          "Account", "Your name (for shortcuts)"}},
        {Tab::dictionary, {"Add"}},
        {Tab::shortcuts, {"Variables: {{date}}, {{clipboard}}, {{name}}", "Add Shortcut"}},
        {Tab::advanced,
         {"Voice Recognition", "Processing:", "On-device",
          QString::fromUtf8("Not available — check that the pocketsphinx-en-us package is installed"), "Text Polishing",
          "Cloud (active)", "Your dictation is polished for grammar, punctuation, and clarity.", "Data & Privacy",
          "Voice is processed on your device. Only the transcribed text is sent to Wrenly servers for polishing when "
          "you are signed in.",
          "Data directory:", "Open in Files"}},
        {Tab::about,
         {"Wrenly", "Offline-First Voice Dictation", "Version 0.1.0 (MVP)",
          "Speak naturally. Get polished text. No cloud required."}},
    };
    for (const Tab tab : rilo::allCases<Tab>()) {
        SCOPED_TRACE(rilo::rawValue(tab));
        f.view->selectTab(tab);
        f.settle();
        EXPECT_EQ(f.view->selectedTab(), tab);
        const QStringList shown = f.visibleTexts(tab);
        for (const QString& text : expected.at(tab)) EXPECT_TRUE(shown.contains(text)) << text.toStdString();
        f.screenshot(QString::fromStdString(std::string(rilo::rawValue(tab))));
    }
    auto* dictionary = f.page(Tab::dictionary);
    QStringList placeholders;
    for (auto* field : dictionary->findChildren<QLineEdit*>()) placeholders << field->placeholderText();
    EXPECT_EQ(placeholders, QStringList({"Word", "Phonetic (optional)", "Context"}));
    placeholders.clear();
    for (auto* field : f.page(Tab::shortcuts)->findChildren<QLineEdit*>()) placeholders << field->placeholderText();
    EXPECT_EQ(placeholders, QStringList({"Voice command (e.g. \"insert signature\")", "Expansion text"}));
}
