// The notes page's rules against the local web service through the real
// client: loads only while signed in, the title search, create and delete
// with their reloads, the reload on a return to idle, a failed fetch, and
// overlapping loads.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "AppStateFixture.h"
#include "ClientFixture.h"
#include "RiloApp/main/NotesModel.h"
#include "tests/support/DebugLogWatch.h"

using namespace rilo;
using testsupport::ScriptedAnswer;

namespace {

nlohmann::json notesAnswer(const std::vector<std::pair<std::string, std::string>>& titles) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, title] : titles) list.push_back({{"id", id}, {"title", title}, {"participant", "Grace"}});
    return {{"notes", list}};
}

std::vector<std::string> titles(const std::vector<NoteItem>& notes) {
    std::vector<std::string> result;
    for (const auto& note : notes) result.push_back(note.title);
    return result;
}

struct NotesPage {
    testsupport::ClientFixture web;
    platform::Published<AppState::Phase> phase{AppState::Phase::idle};
    testsupport::ManualTaskRunner runner;
    std::unique_ptr<NotesModel> model;

    // An offline page's client points at a port where nothing answers.
    explicit NotesPage(bool signedIn = true, bool offline = false) {
        if (offline) {
            RiloAPIClient::Dependencies dependencies;
            dependencies.secrets = web.secrets;
            dependencies.mainScheduler = &web.scheduler;
            dependencies.runner = std::make_unique<testsupport::InlineRunner>();
            dependencies.notifications = &web.notifications;
            web.client = std::make_unique<RiloAPIClient>("http://127.0.0.1:9", std::move(dependencies));
        }
        if (signedIn) web.signIn();
        model = std::make_unique<NotesModel>(*web.client, phase, runner, web.scheduler);
    }
    void settle() {
        do web.scheduler.runPending();
        while (runner.runAll());
        web.scheduler.runPending();
    }
    [[nodiscard]] std::size_t fetches() const { return web.service.requests("GET", "/api/notes").size(); }
};

}  // namespace

TEST(NotesPage, SignedOutSendsNothingAndShowsTheEmptyState) {
    NotesPage page(false);
    EXPECT_TRUE(page.model->loading.get());
    page.model->appear();
    EXPECT_FALSE(page.model->loading.get());  // at once, no request to wait for
    page.settle();
    EXPECT_TRUE(page.web.service.requests().empty());
    EXPECT_TRUE(page.model->filtered().empty());
}

TEST(NotesPage, SearchMatchesTitlesOnlyIgnoringCaseAndKeepsOrder) {
    const std::vector<NoteItem> notes{{"1", "design review", "Grace", ""},
                                      {"2", "Ünïcode ÉTÉ notes", "", ""},
                                      {"3", "Standup", "design lead", ""},
                                      {"4", "Design sync", "", ""}};
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"", {"design review", "Ünïcode ÉTÉ notes", "Standup", "Design sync"}},
        {"DESIGN", {"design review", "Design sync"}},
        {"été", {"Ünïcode ÉTÉ notes"}},
        {"lead", {}},                                                  // a participant is not searched
        {" ", {"design review", "Ünïcode ÉTÉ notes", "Design sync"}},  // not trimmed
        {"zebra", {}},
    };
    for (const auto& [query, expected] : cases) EXPECT_EQ(titles(notesMatching(notes, query)), expected) << query;
}

TEST(NotesPage, CreateSendsTheTitleAloneThenReloads) {
    NotesPage page;
    page.web.service.script(
        "GET", "/api/notes",
        {ScriptedAnswer::json(200, notesAnswer({})), ScriptedAnswer::json(200, notesAnswer({{"n1", " "}}))});
    page.web.service.script("POST", "/api/notes", {ScriptedAnswer::json(201, {{"id", "n1"}})});
    auto& model = *page.model;
    model.appear();
    page.settle();

    model.createNote();  // nothing typed: Return does nothing
    page.settle();
    EXPECT_TRUE(page.web.service.requests("POST", "/api/notes").empty());
    EXPECT_EQ(page.fetches(), 1u);

    model.toggleCreate();
    model.newTitle = std::string(" ");
    model.createNote();
    EXPECT_EQ(model.newTitle.get(), "");
    EXPECT_FALSE(model.showCreate.get());
    page.settle();
    const auto posts = page.web.service.requests("POST", "/api/notes");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].json(), nlohmann::json({{"title", " "}}));
    EXPECT_EQ(page.fetches(), 2u);
    EXPECT_EQ(titles(model.filtered()), std::vector<std::string>{" "});
}

TEST(NotesPage, DeletingTheOnlyNoteEndsInTheEmptyStateEvenWhenTheDeleteFails) {
    for (int status : {200, 500}) {
        NotesPage page;
        page.web.service.script(
            "GET", "/api/notes",
            {ScriptedAnswer::json(200, notesAnswer({{"a/b", "Only"}})), ScriptedAnswer::json(200, notesAnswer({}))});
        page.web.service.script("DELETE", "/api/notes/a%2Fb", {ScriptedAnswer::json(status, {})});
        page.model->appear();
        page.settle();
        ASSERT_EQ(titles(page.model->filtered()), std::vector<std::string>{"Only"});
        page.model->deleteNote("a/b");
        page.settle();
        EXPECT_EQ(page.web.service.requests("DELETE", "/api/notes/a%2Fb").size(), 1u) << status;
        EXPECT_TRUE(page.model->filtered().empty()) << status;
        EXPECT_EQ(page.fetches(), 2u);
    }
}

TEST(NotesPage, ReloadsOnReturnToIdleOnlyAfterTheFirstLoadEnded) {
    NotesPage page;
    page.web.service.script("GET", "/api/notes", {ScriptedAnswer::json(200, notesAnswer({{"n1", "One"}}))});
    page.phase = AppState::Phase::meetingComplete;  // the phase found on screen is not a change
    page.model->appear();
    page.web.scheduler.runPending();
    page.phase = AppState::Phase::idle;  // while the first load is still out
    page.web.scheduler.runPending();
    page.settle();
    EXPECT_EQ(page.fetches(), 1u);
    EXPECT_FALSE(page.model->loading.get());

    page.phase = AppState::Phase::idle;  // idle again is no change
    page.settle();
    EXPECT_EQ(page.fetches(), 1u);
    page.phase = AppState::Phase::meetingRecording;
    page.phase = AppState::Phase::idle;
    page.settle();
    EXPECT_EQ(page.fetches(), 2u);

    // A page that has gone drops what it started.
    page.phase = AppState::Phase::recording;
    page.phase = AppState::Phase::idle;
    page.model.reset();
    page.settle();
}

TEST(NotesPage, AFailedFetchIsLoggedAndEmptiesTheList) {
    NotesPage offline(true, true);
    offline.model->notes = std::vector<NoteItem>{{"n1", "Kept from before", "", ""}};
    // The log of this program's own home: other programs write theirs side by side.
    DebugLogWatch log;
    offline.model->appear();
    offline.settle();
    EXPECT_TRUE(offline.model->notes.get().empty());
    EXPECT_FALSE(offline.model->loading.get());
    EXPECT_FALSE(log.linesWith("] [Wrenly] NotesContent: fetchNotes failed \u2014 ").empty());

    // A wrong answer from a service that is there empties the list without a line.
    NotesPage page;
    page.web.service.script("GET", "/api/notes", {ScriptedAnswer::json(500, {{"error", "down"}})});
    page.model->notes = std::vector<NoteItem>{{"n1", "Kept from before", "", ""}};
    log.mark();
    page.model->appear();
    page.settle();
    EXPECT_TRUE(page.model->notes.get().empty());
    EXPECT_EQ(log.linesWith("NotesContent"), std::vector<std::string>{});
}

TEST(NotesPage, AnAnswerOlderThanTheListShownIsDropped) {
    // The first load's answer is held back by the service until a delete and
    // its reload have shown the list without the note.
    NotesPage page;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    ScriptedAnswer held = ScriptedAnswer::json(200, notesAnswer({{"n1", "Deleted meanwhile"}}));
    held.beforeAnswering = [released] { released.wait(); };
    page.web.service.script("GET", "/api/notes", {held, ScriptedAnswer::json(200, notesAnswer({}))});
    page.web.service.script("DELETE", "/api/notes/n1", {ScriptedAnswer::json(200, {})});

    page.model->appear();
    std::thread firstLoad([&] { page.runner.runOne(); });  // its answer is posted when released
    while (page.fetches() == 0) std::this_thread::yield();
    page.model->deleteNote("n1");
    page.settle();
    EXPECT_EQ(page.fetches(), 2u);
    EXPECT_TRUE(page.model->notes.get().empty());
    EXPECT_FALSE(page.model->loading.get());

    release.set_value();
    firstLoad.join();
    page.settle();
    EXPECT_TRUE(page.model->notes.get().empty());
}
