// The notes page offscreen over the real client and the local web service:
// its loading, list, search, create row and empty states, with a screenshot
// of each, and the reload when a synced meeting returns the phase to idle.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include "MainWindowFixture.h"
#include "RiloApp/main/NotesContent.h"

using namespace rilo;
using testsupport::MainWindowFixture;
using testsupport::ScriptedAnswer;

namespace {

nlohmann::json notesAnswer(const std::vector<std::pair<std::string, std::string>>& titles) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, title] : titles) {
        nlohmann::json note{{"id", id}, {"title", title}};
        if (list.size() % 2 == 0) note["participant"] = "Grace Hopper";
        list.push_back(note);
    }
    return {{"notes", list}};
}

struct NotesWindow : MainWindowFixture {
    void openNotes() { view->findChild<QAbstractButton*>("tab-My Notes")->click(); }
    [[nodiscard]] std::size_t fetches() const { return web.service.requests("GET", "/api/notes").size(); }
    [[nodiscard]] QLineEdit* field(const char* name) const { return view->findChild<QLineEdit*>(name); }
    [[nodiscard]] QStringList rowTitles() const {
        QStringList titles;
        for (auto* label : visible<QLabel>("noteTitle")) titles << label->text();
        return titles;
    }
};

}  // namespace

TEST(NotesContent, LoadsSearchesCreatesAndDeletes) {
    NotesWindow w;
    w.web.service.script(
        "GET", "/api/notes",
        {ScriptedAnswer::json(
             200, notesAnswer({{"n1", "design review"}, {"n2", "Standup <b>notes</b>"}, {"n3", "Design sync"}})),
         ScriptedAnswer::json(200, notesAnswer({{"n1", "design review"}, {"n3", "Design sync"}}))});
    w.web.service.script("DELETE", "/api/notes/n2", {ScriptedAnswer::json(200, {})});
    w.make();
    w.openNotes();
    QApplication::processEvents();
    EXPECT_FALSE(w.visible("notesLoading").empty());  // the request has not run yet
    w.screenshot("loading", "NotesContent");

    w.settle();
    EXPECT_EQ(w.rowTitles(), (QStringList{"design review", "Standup <b>notes</b>", "Design sync"}));
    EXPECT_TRUE(w.shows("Grace Hopper"));
    EXPECT_EQ(w.visible("rowDivider").size(), 2u);
    w.screenshot("list", "NotesContent");

    QTest::keyClicks(w.field("notesSearch"), "DESIGN");
    w.settle();
    EXPECT_EQ(w.rowTitles(), (QStringList{"design review", "Design sync"}));
    QTest::keyClicks(w.field("notesSearch"), "zz");
    w.settle();
    EXPECT_TRUE(w.rowTitles().isEmpty());
    EXPECT_TRUE(w.shows("No notes yet"));
    w.screenshot("searchWithoutMatch", "NotesContent");
    w.field("notesSearch")->selectAll();
    QTest::keyClick(w.field("notesSearch"), Qt::Key_Backspace);
    w.settle();
    EXPECT_EQ(w.rowTitles().size(), 3);

    w.visible<QAbstractButton>("deleteNote").at(1)->click();
    w.settle();
    EXPECT_EQ(w.web.service.requests("DELETE", "/api/notes/n2").size(), 1u);
    EXPECT_EQ(w.rowTitles(), (QStringList{"design review", "Design sync"}));
}

TEST(NotesContent, CreateRowSendsOnReturnOrCreateAndHides) {
    NotesWindow w;
    w.web.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n9"}})});
    w.web.service.script("GET", "/api/notes", {ScriptedAnswer::json(200, notesAnswer({}))});
    w.make();
    w.openNotes();
    w.settle();
    EXPECT_TRUE(w.shows("No notes yet"));
    w.screenshot("empty", "NotesContent");
    EXPECT_TRUE(w.visible("createRow").empty());

    w.visible<QAbstractButton>("addNote").at(0)->click();
    w.settle();
    ASSERT_FALSE(w.visible("createRow").empty());
    auto* create = w.visible<QAbstractButton>("createNote").at(0);
    EXPECT_FALSE(create->isEnabled());
    QTest::keyClick(w.field("noteTitleField"), Qt::Key_Return);  // nothing typed
    w.settle();
    EXPECT_TRUE(w.web.service.requests("POST", "/api/notes").empty());

    QTest::keyClicks(w.field("noteTitleField"), "Retro");
    w.settle();
    EXPECT_TRUE(create->isEnabled());
    w.screenshot("createRow", "NotesContent");
    QTest::keyClick(w.field("noteTitleField"), Qt::Key_Return);
    w.settle();
    auto posts = w.web.service.requests("POST", "/api/notes");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json(), nlohmann::json({{"title", "Retro"}}));
    EXPECT_TRUE(w.visible("createRow").empty());
    EXPECT_EQ(w.field("noteTitleField")->text(), "");

    w.visible<QAbstractButton>("addNote").at(0)->click();
    QTest::keyClicks(w.field("noteTitleField"), " ");
    w.settle();
    w.visible<QAbstractButton>("createNote").at(0)->click();
    w.settle();
    posts = w.web.service.requests("POST", "/api/notes");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].json(), nlohmann::json({{"title", " "}}));
}

TEST(NotesContent, ReloadsWhenTheApplicationReturnsToIdle) {
    NotesWindow w;
    w.make();
    w.openNotes();
    w.settle();
    EXPECT_EQ(w.fetches(), 1u);
    w.app.meetings->phase_ = MeetingPhase::recording;
    w.settle();
    w.app.meetings->phase_ = MeetingPhase::idle;
    w.settle();
    EXPECT_EQ(w.fetches(), 2u);
}
