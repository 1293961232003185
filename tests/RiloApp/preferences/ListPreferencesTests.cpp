// The Dictionary and Shortcuts tabs: when their buttons add, what a row
// shows, deleting rows, and what a store that refuses the write leaves.
#include <QTest>

#include "PreferencesFixture.h"
#include "RiloApp/preferences/DictionaryPreferencesView.h"
#include "RiloApp/preferences/ShortcutsPreferencesView.h"

using namespace testsupport;
using Tab = rilo::PreferencesView::Tab;
using Dictionary = rilo::DictionaryPreferencesView;

namespace {

void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
}

QVariant shown(const QListView* list, int row, int role) {
    return list->model()->index(row, 0).data(role);
}

}  // namespace

TEST(DictionaryPreferences, AddsWhateverIsTypedInTheWordFieldAndShowsOnlyTheGivenParts) {
    PreferencesFixture f;
    f.make(Tab::dictionary);
    auto* word = f.find<QLineEdit>("newWordText");
    auto* phonetic = f.find<QLineEdit>("newWordPhonetic");
    auto* context = f.find<QLineEdit>("newWordContext");
    auto* add = f.find<QPushButton>("addWord");
    auto* list = f.find<QListView>("wordList");

    struct Case {
        QString word, phonetic, context;
        QVariant line, badge;  // invalid where the row shows none
    };
    const std::vector<Case> cases = {
        {" ", "", "", {}, {}},
        {"Wrenly", "REN-lee", "", QString("REN-lee"), {}},
        {"Wrenly", "", "product", {}, QString("product")},
        {"Kubernetes", "  ", "", QString("  "), {}},
    };
    EXPECT_FALSE(add->isEnabled());
    type(phonetic, "only phonetic");
    EXPECT_FALSE(add->isEnabled());
    phonetic->clear();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.word.toStdString() + "/" + c.phonetic.toStdString() + "/" + c.context.toStdString());
        type(word, c.word);
        type(phonetic, c.phonetic);
        type(context, c.context);
        // Return in a field adds nothing; only the button does.
        QTest::keyClick(word, Qt::Key_Return);
        ASSERT_EQ(list->model()->rowCount(), static_cast<int>(i));
        ASSERT_TRUE(add->isEnabled());
        QTest::mouseClick(add, Qt::LeftButton);

        const int row = static_cast<int>(i);
        ASSERT_EQ(list->model()->rowCount(), row + 1);
        EXPECT_EQ(shown(list, row, Qt::DisplayRole), c.word);
        EXPECT_EQ(shown(list, row, Dictionary::phoneticRole), c.line);
        EXPECT_EQ(shown(list, row, Dictionary::contextRole), c.badge);
        EXPECT_EQ(shown(list, row, Dictionary::countRole), QString::fromUtf8("×0"));
        EXPECT_TRUE(word->text().isEmpty() && phonetic->text().isEmpty() && context->text().isEmpty());
        EXPECT_FALSE(add->isEnabled());
    }
    const auto stored = f.reopenedStore()->getAllWords();
    ASSERT_EQ(stored.size(), cases.size());
    std::set<std::string> identifiers;
    for (const auto& record : f.app.state->customWords.get()) identifiers.insert(record.id.uuidString());
    EXPECT_EQ(identifiers.size(), cases.size());  // the same word twice is two records
    const auto blanks = std::find_if(stored.begin(), stored.end(), [](auto& w) { return w.text == "Kubernetes"; });
    ASSERT_NE(blanks, stored.end());
    EXPECT_EQ(blanks->phonetic, std::optional<std::string>("  "));
    EXPECT_EQ(blanks->context, std::nullopt);
    EXPECT_EQ(blanks->frequency, 0);
}

TEST(ShortcutsPreferences, NeedsBothTextsAndShowsTheCommandQuotedAndTwoLinesOfExpansion) {
    PreferencesFixture f;
    f.make(Tab::shortcuts);
    auto* command = f.find<QLineEdit>("newCommand");
    auto* expansion = f.find<QLineEdit>("newExpansion");
    auto* add = f.find<QPushButton>("addShortcut");
    auto* list = f.find<QListView>("shortcutList");
    auto* tab = static_cast<rilo::ShortcutsPreferencesView*>(f.page(Tab::shortcuts));

    EXPECT_FALSE(add->isEnabled());
    type(command, "sign off");
    EXPECT_FALSE(add->isEnabled());
    type(expansion, "Best regards, {{name}}");
    QTest::keyClick(expansion, Qt::Key_Return);
    EXPECT_EQ(list->model()->rowCount(), 0);
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_EQ(list->model()->rowCount(), 1);
    EXPECT_EQ(shown(list, 0, Qt::DisplayRole), "\"sign off\"");
    EXPECT_EQ(tab->expansionLinesShown(0), QStringList({"Best regards, {{name}}"}));
    EXPECT_TRUE(command->text().isEmpty() && expansion->text().isEmpty());

    // An expansion of many lines, as the store may hold one, shows two.
    const std::string letter = "Dear team,\nthanks for today.\nNext steps follow.\nAda";
    ASSERT_FALSE(f.app.state->addShortcut(rilo::newVoiceShortcut("letter", letter, f.app.scheduler.clock().now())));
    f.settle();
    ASSERT_EQ(list->model()->rowCount(), 2);
    const QStringList lines = tab->expansionLinesShown(1);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Dear team,");
    EXPECT_EQ(lines[1], QString::fromUtf8("thanks for today.…"));
    EXPECT_EQ(f.reopenedStore()->getAllShortcuts().front().expansion, letter);  // "letter" sorts first
}

TEST(ListPreferences, DeletingTwoRowsSoftDeletesExactlyThoseAndTheyStayGone) {
    struct Case {
        Tab tab;
        const char* list;
        bool byKey;  // the Delete key, else the context menu's action
        std::function<void(rilo::AppState&, const std::string&)> add;
        std::function<std::vector<std::string>(rilo::AppState&)> listed;
    };
    const auto now = std::chrono::system_clock::now();
    const std::vector<Case> cases = {
        {Tab::dictionary, "wordList", true,
         [now](rilo::AppState& s, const std::string& t) { s.addWord(rilo::newCustomWord(t, "", "", now)); },
         [](rilo::AppState& s) {
             std::vector<std::string> texts;
             for (const auto& w : s.customWords.get()) texts.push_back(w.text);
             return texts;
         }},
        {Tab::shortcuts, "shortcutList", false,
         [now](rilo::AppState& s, const std::string& t) { s.addShortcut(rilo::newVoiceShortcut(t, "x", now)); },
         [](rilo::AppState& s) {
             std::vector<std::string> texts;
             for (const auto& c : s.shortcuts.get()) texts.push_back(c.command);
             return texts;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        PreferencesFixture f;
        for (const char* text : {"alpha", "bravo", "charlie", "delta"}) c.add(*f.app.state, text);
        f.make(c.tab);
        auto* list = f.find<QListView>(c.list);
        list->setFocus();
        list->selectionModel()->select(list->model()->index(1, 0), QItemSelectionModel::Select);
        list->selectionModel()->select(list->model()->index(3, 0), QItemSelectionModel::Select);
        if (c.byKey) {
            QTest::keyClick(list, Qt::Key_Delete);
        } else {
            ASSERT_EQ(list->actions().size(), 1);
            EXPECT_EQ(list->actions().front()->text(), "Delete");
            list->actions().front()->trigger();
        }
        EXPECT_EQ(c.listed(*f.app.state), (std::vector<std::string>{"alpha", "charlie"}));
        EXPECT_EQ(list->model()->rowCount(), 2);

        f.view.reset();
        f.app.state.reset();
        f.app.state = f.app.make();
        f.app.state->initialize();
        f.app.settle();
        EXPECT_EQ(c.listed(*f.app.state), (std::vector<std::string>{"alpha", "charlie"}));
        int deleted = 0;
        const char* table = c.tab == Tab::dictionary ? "customWords" : "shortcuts";
        rilo::DatabaseQueue(f.app.databaseURL()).read([&](rilo::Database& database) {
            database.forEachRow(std::string("SELECT COUNT(*) FROM ") + table + " WHERE deleted = 1", {},
                                [&](const rilo::Row& row) {
                                    deleted = static_cast<int>(row.integerAt(0).value_or(-1));
                                    return false;
                                });
        });
        EXPECT_EQ(deleted, 2);
    }
}

TEST(ListPreferences, AStoreLockedByAnotherConnectionIsReportedAndNothingIsListedOrLost) {
    PreferencesFixture f;
    const auto now = f.app.scheduler.clock().now();
    ASSERT_FALSE(f.app.state->addWord(rilo::newCustomWord("earlier", "", "", now)));
    f.make(Tab::dictionary);
    const std::size_t logBefore = f.app.debugLogText().size();
    auto lock = std::make_unique<WriteLockHolder>(f.app.databaseURL());
    ASSERT_TRUE(lock->locked());

    type(f.find<QLineEdit>("newWordText"), "Wrenly");
    QTest::mouseClick(f.find<QPushButton>("addWord"), Qt::LeftButton);
    EXPECT_EQ(f.find<QListView>("wordList")->model()->rowCount(), 1);
    EXPECT_EQ(f.app.state->customWords.get().size(), 1u);
    const QString wordNotice = f.notice(Tab::dictionary);
    EXPECT_TRUE(wordNotice.startsWith(QString::fromUtf8("Not saved — "))) << wordNotice.toStdString();
    EXPECT_TRUE(wordNotice.contains("locked")) << wordNotice.toStdString();
    // What was typed stays for another try.
    EXPECT_EQ(f.find<QLineEdit>("newWordText")->text(), "Wrenly");
    f.screenshot("Dictionary-StoreRefused");

    f.view->selectTab(Tab::general);
    auto* toggle = f.find<QAbstractButton>("clipboardFallback");
    toggle->click();
    EXPECT_TRUE(toggle->isChecked());  // the running application uses the new value
    EXPECT_TRUE(f.app.state->settings.get().clipboardFallback);
    EXPECT_TRUE(f.notice(Tab::general).contains("locked")) << f.notice(Tab::general).toStdString();
    const std::string log = f.app.debugLogText().substr(logBefore);
    EXPECT_NE(log.find("[Wrenly] ERROR saving word: "), std::string::npos) << log;
    EXPECT_NE(log.find("[Wrenly] ERROR saving settings: "), std::string::npos) << log;

    lock.reset();
    const auto store = f.reopenedStore();
    const auto words = store->getAllWords();
    ASSERT_EQ(words.size(), 1u);
    EXPECT_EQ(words.front().text, "earlier");
    EXPECT_FALSE(store->loadSettings().clipboardFallback);
}
