// The dictionary page offscreen over the real store and the real client: the
// count, the add field and button, the list or the empty state, the sync
// button, with a screenshot of each state in <build>/screenshots/.
#include <gtest/gtest.h>

#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QtTest/QTest>

#include "MainWindowFixture.h"
#include "RiloApp/main/DictionaryContent.h"
#include "RiloApp/main/Palette.h"
#include "tests/RiloApp/Motion.h"
#include "tests/RiloApp/WrappedLabels.h"

using namespace rilo;
using testsupport::MainWindowFixture;
using testsupport::ScriptedAnswer;

namespace {

struct DictionaryPageFixture : MainWindowFixture {
    explicit DictionaryPageFixture(bool signedIn = true) : MainWindowFixture(signedIn) {
        make();
        view->selectTab(MenuBarTab::dictionary);
        settle();
    }
    [[nodiscard]] DictionaryContent* page() const { return dynamic_cast<DictionaryContent*>(view->page()); }
    template <typename Widget = QWidget>
    [[nodiscard]] Widget* part(const char* name) const {
        return view->page()->findChild<Widget*>(name);
    }
    [[nodiscard]] bool visiblePart(const char* name) const { return part(name)->isVisibleTo(view->page()); }
    void type(const QString& text) {
        QTest::keyClicks(part<QLineEdit>("newWord"), text);
        QTest::keyClick(part<QLineEdit>("newWord"), Qt::Key_Return);
        settle();
    }
    [[nodiscard]] QStringList rows(int role = Qt::DisplayRole) const {
        QStringList texts;
        const auto* model = part<QListView>("wordList")->model();
        for (int row = 0; row < model->rowCount(); ++row) texts << model->index(row, 0).data(role).toString();
        return texts;
    }
    [[nodiscard]] double addButtonOpacity() const {
        return static_cast<QGraphicsOpacityEffect*>(part("addButton")->graphicsEffect())->opacity();
    }
    void pageScreenshot(const QString& state) const {
        const QString folder = QStringLiteral(WRENLY_BINARY_DIR) + "/screenshots";
        QDir().mkpath(folder);
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        ASSERT_TRUE(view->page()->grab().save(folder + "/DictionaryContent-" + state + ".png"));
        testsupport::expectWrappedLabelsUncut(*view->page(), "DictionaryContent-" + state.toStdString());
    }
};

}  // namespace

TEST(DictionaryContent, SignedOutTheEmptyPageCountsNoneOffersNoSyncAndSendsNothing) {
    DictionaryPageFixture w(false);
    ASSERT_TRUE(w.page());
    EXPECT_EQ(w.part<QLabel>("wordCount")->text(), "0 words");
    EXPECT_TRUE(w.shows("Add words Wrenly should always recognize correctly"));
    EXPECT_TRUE(w.visiblePart("emptyState"));
    EXPECT_FALSE(w.visiblePart("wordArea"));
    EXPECT_FALSE(w.visiblePart("syncButton"));
    EXPECT_EQ(w.part<QLineEdit>("newWord")->placeholderText(), "Add custom word...");
    EXPECT_FALSE(w.part("addButton")->isEnabled());
    EXPECT_DOUBLE_EQ(w.addButtonOpacity(), 0.4);
    w.pageScreenshot("signedOut");

    w.type("");  // Return in the empty field
    EXPECT_TRUE(w.app.state->customWords.get().empty());
    QTest::keyClicks(w.part<QLineEdit>("newWord"), "k");
    EXPECT_TRUE(w.part("addButton")->isEnabled());
    EXPECT_DOUBLE_EQ(w.addButtonOpacity(), 1.0);
    QTest::mouseClick(w.part<QPushButton>("addButton"), Qt::LeftButton);
    w.settle();
    EXPECT_EQ(w.rows(), QStringList{"k"});
    EXPECT_EQ(w.part<QLabel>("wordCount")->text(), "1 words");
    EXPECT_TRUE(w.visiblePart("wordArea"));
    EXPECT_FALSE(w.visiblePart("emptyState"));
    EXPECT_EQ(w.part<QLineEdit>("newWord")->text(), "");
    EXPECT_TRUE(w.web.service.requests().empty());
}

TEST(DictionaryContent, TypedWordsListInOrderAsPlainTextWithSpellingsOnTheRight) {
    DictionaryPageFixture w;
    w.pageScreenshot("empty");
    EXPECT_TRUE(w.visiblePart("syncButton"));
    EXPECT_EQ(w.part("syncButton")->toolTip(), "Sync with cloud");

    w.app.state->addWord(makeCustomWord("Sonavex", "SO-na-vex", w.app.scheduler.clock().now()));
    w.type("<b>Wrenly</b>");
    w.type("Kubernetes");
    w.type("Kubernetes");
    EXPECT_EQ(w.rows(), (QStringList{"Sonavex", "<b>Wrenly</b>", "Kubernetes", "Kubernetes"}));
    EXPECT_EQ(w.rows(DictionaryContent::phoneticRole), (QStringList{"SO-na-vex", "", "", ""}));
    EXPECT_EQ(w.part<QLabel>("wordCount")->text(), "4 words");
    EXPECT_EQ(w.web.service.requests("POST", "/api/dictionary").size(), 3u);
    w.pageScreenshot("list");

    // Rows after the first begin with a divider; the first has none.
    auto* list = w.part<QListView>("wordList");
    const QImage image = list->viewport()->grab().toImage();
    const QRect second = list->visualRect(list->model()->index(1, 0));
    const int x = second.center().x();
    const double ratio = image.devicePixelRatio();
    auto near = [](QColor a, QColor b) { return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) < 12; };
    EXPECT_TRUE(near(image.pixelColor(int(x * ratio), int(second.top() * ratio)), Palette::border()));
    EXPECT_FALSE(near(image.pixelColor(int(x * ratio), 0), Palette::border()));
}

TEST(DictionaryContent, TheSyncButtonSpinsInTheAccentUntilTheSyncEnds) {
    DictionaryPageFixture w;
    w.web.service.script("GET", "/api/dictionary",
                         {ScriptedAnswer::json(200, {{"items", {{{"label", "Wrenly"}, {"value", "REN-lee"}}}}})});
    auto iconShows = [&](const QColor& colour) {
        const QImage icon = w.part<QLabel>("syncIcon")->pixmap().toImage();
        for (int y = 0; y < icon.height(); ++y)
            for (int x = 0; x < icon.width(); ++x)
                if (const QColor pixel = icon.pixelColor(x, y); pixel.alpha() > 200 && pixel.rgb() == colour.rgb())
                    return true;
        return false;
    };
    EXPECT_TRUE(iconShows(Palette::textTer()));
    QTest::mouseClick(w.part<QPushButton>("syncButton"), Qt::LeftButton);
    EXPECT_TRUE(w.part("syncButton")->property("spinning").toBool());
    EXPECT_TRUE(iconShows(Palette::accent()));
    w.pageScreenshot("syncing");
    w.settle();
    EXPECT_FALSE(w.part("syncButton")->property("spinning").toBool());
    EXPECT_TRUE(iconShows(Palette::textTer()));
    EXPECT_EQ(w.rows(), QStringList{"Wrenly"});
    EXPECT_EQ(w.rows(DictionaryContent::phoneticRole), QStringList{"REN-lee"});
}

// While a sync is out its icon turns, but only while the window is on screen.
TEST(DictionaryContent, TheSyncIconTurnsOnlyWhileTheWindowIsOnScreen) {
    using testsupport::movesWithin;
    DictionaryPageFixture w;
    w.web.service.script("GET", "/api/dictionary", {ScriptedAnswer::json(200, {{"items", nlohmann::json::array()}})});
    QTest::mouseClick(w.part<QPushButton>("syncButton"), Qt::LeftButton);
    auto* icon = w.part("syncIcon");
    EXPECT_TRUE(movesWithin(*icon, testsupport::movesBefore())) << "syncing";
    w.view->showMinimized();
    EXPECT_FALSE(movesWithin(*icon, testsupport::stillFor)) << "minimised";
    w.view->showNormal();
    EXPECT_TRUE(movesWithin(*icon, testsupport::movesBefore())) << "restored";
    w.view->hide();
    EXPECT_FALSE(movesWithin(*icon, testsupport::stillFor)) << "closed";
    w.view->show();
    w.settle();
    EXPECT_FALSE(movesWithin(*icon, testsupport::stillFor)) << "synced";
}

TEST(DictionaryContent, ASyncStillMergesWhenThePageHasGoneAndTheNewPageListsIt) {
    DictionaryPageFixture w;
    w.web.service.script("GET", "/api/dictionary", {ScriptedAnswer::json(200, {{"items", {{{"label", "Wrenly"}}}}})});
    QTest::mouseClick(w.part<QPushButton>("syncButton"), Qt::LeftButton);
    w.view->selectTab(MenuBarTab::home);
    w.settle();
    EXPECT_EQ(w.app.state->customWords.get().size(), 1u);
    w.view->selectTab(MenuBarTab::dictionary);
    w.settle();
    EXPECT_EQ(w.rows(), QStringList{"Wrenly"});
    EXPECT_FALSE(w.part("syncButton")->property("spinning").toBool());
}

TEST(DictionaryContent, AWordTheStoreRefusesShowsTheStoresErrorAndStaysTyped) {
    DictionaryPageFixture w;
    w.app.refuseStoreWrites("customWords", "INSERT", "disk full");
    w.type("Wrenly");
    EXPECT_TRUE(w.visiblePart("storeNotice"));
    EXPECT_TRUE(w.part<QLabel>("storeNotice")->text().contains("disk full"));
    EXPECT_EQ(w.part<QLineEdit>("newWord")->text(), "Wrenly");
    EXPECT_TRUE(w.visiblePart("emptyState"));
    EXPECT_TRUE(w.web.service.requests("POST", "/api/dictionary").empty());
}

TEST(DictionaryContent, ThousandsOfWordsAreOneListNotAWidgetPerWord) {
    DictionaryPageFixture w;
    const auto before = w.view->page()->findChildren<QWidget*>().size();
    for (int i = 0; i < 2000; ++i)
        w.app.state->customWords = [&] {
            auto words = w.app.state->customWords.get();
            words.push_back(makeCustomWord("word " + std::to_string(i), std::nullopt, {}));
            return words;
        }();
    w.settle();
    EXPECT_EQ(w.rows().size(), 2000);
    EXPECT_EQ(w.part<QLabel>("wordCount")->text(), "2000 words");
    EXPECT_LE(w.view->page()->findChildren<QWidget*>().size(), before + 4);  // the list's scroll bar may appear
}
