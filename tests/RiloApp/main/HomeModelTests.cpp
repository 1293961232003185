// The main window's decisions without widgets: tabs, sidebar texts, the
// greeting, the statistics, the banner slots and the rows the lists show.
#include <gtest/gtest.h>

#include "RiloApp/main/HomeModel.h"
#include "RiloApp/main/Sidebar.h"

using namespace rilo;

TEST(MenuBarTab, RawValuesAreTheLabelsAndNothingElseMakesATab) {
    std::vector<std::string> labels;
    for (MenuBarTab tab : allCases<MenuBarTab>()) {
        labels.emplace_back(rawValue(tab));
        EXPECT_EQ(fromRawValue<MenuBarTab>(rawValue(tab)), tab);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Home", "My Notes", "Dictionary", "Integration", "Settings"}));
    for (const char* other : {"home", "Integrations", "Settings ", ""})
        EXPECT_EQ(fromRawValue<MenuBarTab>(other), std::nullopt) << other;
    EXPECT_EQ(sidebarListTabs(), (std::vector<MenuBarTab>{MenuBarTab::home, MenuBarTab::notes, MenuBarTab::dictionary,
                                                          MenuBarTab::integrations}));
}

TEST(Sidebar, OnlyAnAbsentNameBecomesUserAndAMissingVersionShowsAQuestionMark) {
    AppSettings settings;
    EXPECT_EQ(profileName(settings), "User");
    settings.userName = "";
    EXPECT_EQ(profileName(settings), "");
    settings.userName = "Ada Lovelace";
    EXPECT_EQ(profileName(settings), "Ada Lovelace");

    EXPECT_EQ(versionFooter("0.1.0"), "v0.1.0");
    EXPECT_EQ(versionFooter(""), "v?");
}

TEST(HomeModel, GreetsByTheFirstWordOfTheName) {
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
        {std::nullopt, "Welcome back, there."}, {"Ada", "Welcome back, Ada."}, {"Ada Lovelace", "Welcome back, Ada."},
        {"  Ada  King ", "Welcome back, Ada."}, {"   ", "Welcome back,    ."}, {"", "Welcome back, ."},
    };
    for (const auto& [name, expected] : cases) EXPECT_EQ(greeting(name), expected) << name.value_or("(none)");
}

TEST(HomeModel, StatisticsShowThousandsOfWordsAndOneDayInTheSingular) {
    struct Case {
        std::int64_t words;
        std::int64_t days;
        std::string wordsShown;
        std::string dayLabel;
    };
    for (const Case& c : std::vector<Case>{
             {999, 0, "999", "days"}, {1000, 1, "1.0k", "day"}, {15400, 2, "15.4k", "days"}, {0, 0, "0", "days"}}) {
        DictationStats stats;
        stats.totalWords = c.words;
        stats.streakDays = c.days;
        stats.averageWPM = 131;
        const auto pills = statPills(stats);
        EXPECT_EQ(pills[0], (StatPillContent{"flame.fill", std::to_string(c.days), c.dayLabel}));
        EXPECT_EQ(pills[1], (StatPillContent{"pencil.line", c.wordsShown, "words"}));
        EXPECT_EQ(pills[2], (StatPillContent{"gauge.medium", "131", "WPM"}));
    }
}

TEST(HomeModel, TheMicrophoneComesBeforeAccessibilityAndAnErrorBeforeTheSetUp) {
    EXPECT_EQ(permissionBannerFor(false, false), PermissionBanner::microphone);
    EXPECT_EQ(permissionBannerFor(false, true), PermissionBanner::microphone);
    EXPECT_EQ(permissionBannerFor(true, false), PermissionBanner::accessibility);
    EXPECT_EQ(permissionBannerFor(true, true), PermissionBanner::none);

    EXPECT_EQ(statusBannerFor(std::string("Transcription failed: no audio"), false), StatusBanner::alert);
    EXPECT_EQ(statusBannerFor(std::string(""), true), StatusBanner::alert);
    EXPECT_EQ(statusBannerFor(std::nullopt, false), StatusBanner::loading);
    EXPECT_EQ(statusBannerFor(std::nullopt, true), StatusBanner::none);
}

TEST(HomeModel, ListsShowTheFirstFiveRowsWithDividersBetween) {
    std::vector<NoteItem> notes;
    for (int i = 0; i < 7; ++i) notes.push_back({"n" + std::to_string(i), "Note " + std::to_string(i), "Grace", ""});
    notes[1].participant = "";
    const auto rows = recentNoteRows(notes);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(dividersBetween(rows.size()), 4u);
    EXPECT_EQ(rows[0], (NoteRowContent{"Note 0", std::string("Grace")}));
    EXPECT_EQ(rows[1], (NoteRowContent{"Note 1", std::nullopt}));  // no participant: the title line only
    EXPECT_EQ(rows[4].title, "Note 4");
    EXPECT_EQ(dividersBetween(recentNoteRows({notes[0]}).size()), 0u);
    EXPECT_EQ(dividersBetween(0), 0u);

    std::vector<DictationEntry> history(50);
    for (std::size_t i = 0; i < history.size(); ++i) history[i].polishedText = "entry " + std::to_string(i);
    const auto shown = recentDictationRows(history);
    ASSERT_EQ(shown.size(), 5u);
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i].id, history[i].id);
    EXPECT_TRUE(recentDictationRows({}).empty());
}
