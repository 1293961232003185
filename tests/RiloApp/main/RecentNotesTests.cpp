// The home page's notes come from the dashboard of the local web service
// through the real client: once per page while signed in, never while signed
// out, and a bad answer leaves the list empty.
#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "Fakes.h"
#include "RiloApp/main/HomeModel.h"

using namespace rilo;
using testsupport::ScriptedAnswer;

namespace {

struct Page {
    testsupport::ClientFixture& web;
    testsupport::ManualTaskRunner runner;
    RecentNotesLoader loader{[this] { return web.client->isLoggedIn(); },
                             [this](std::stop_token stop) { return web.client->fetchDashboard(stop); }, runner,
                             web.scheduler};

    explicit Page(testsupport::ClientFixture& fixture) : web(fixture) {}
    void appear() {
        loader.loadData();
        runner.runAll();
        web.scheduler.runPending();
    }
};

nlohmann::json dashboard(int notes) {
    nlohmann::json list = nlohmann::json::array();
    for (int i = 0; i < notes; ++i)
        list.push_back(
            {{"id", "n" + std::to_string(i)}, {"title", "Standup " + std::to_string(i)}, {"participant", "Grace"}});
    return {{"recentNotes", list}};
}

}  // namespace

TEST(RecentNotes, AskedOncePerPageAndOnlyWhileSignedIn) {
    testsupport::ClientFixture web;
    web.service.script("GET", "/api/dashboard", {ScriptedAnswer::json(200, dashboard(7))});

    Page page(web);
    page.appear();
    EXPECT_TRUE(web.service.requests().empty());
    EXPECT_FALSE(page.loader.loaded());

    web.signIn();
    page.appear();
    EXPECT_EQ(web.service.requests("GET", "/api/dashboard").size(), 1u);
    ASSERT_EQ(page.loader.recentNotes.get().size(), 7u);
    EXPECT_EQ(page.loader.recentNotes.get()[0], (NoteItem{"n0", "Standup 0", "Grace", ""}));
    page.appear();
    EXPECT_EQ(web.service.requests("GET", "/api/dashboard").size(), 1u);

    Page another(web);
    another.appear();
    EXPECT_EQ(web.service.requests("GET", "/api/dashboard").size(), 2u);
}

TEST(RecentNotes, AFailedOrMalformedAnswerLeavesTheListEmptyAndIsNotRetried) {
    const std::vector<ScriptedAnswer> answers{ScriptedAnswer::json(500, {{"error", "down"}}),
                                              ScriptedAnswer::text(200, "<html>not json</html>"),
                                              ScriptedAnswer::json(200, {{"recentNotes", "none"}})};
    for (const auto& answer : answers) {
        testsupport::ClientFixture web;
        web.signIn();
        web.service.script("GET", "/api/dashboard", {answer});
        Page page(web);
        page.appear();
        page.appear();
        EXPECT_EQ(web.service.requests("GET", "/api/dashboard").size(), 1u) << answer.body;
        EXPECT_TRUE(page.loader.recentNotes.get().empty()) << answer.body;
        EXPECT_TRUE(page.loader.loaded());
    }

    // No service at all: the request itself fails.
    testsupport::ClientFixture offline;
    offline.signIn();
    auto client = std::make_unique<RiloAPIClient>("http://127.0.0.1:9", [&] {
        RiloAPIClient::Dependencies dependencies;
        dependencies.secrets = offline.secrets;
        dependencies.mainScheduler = &offline.scheduler;
        dependencies.runner = std::make_unique<testsupport::InlineRunner>();
        dependencies.notifications = &offline.notifications;
        return dependencies;
    }());
    offline.client = std::move(client);
    Page page(offline);
    page.appear();
    EXPECT_TRUE(page.loader.loaded());
    EXPECT_TRUE(page.loader.recentNotes.get().empty());
}

TEST(RecentNotes, AnAnswerForAPageThatHasGoneIsDropped) {
    testsupport::ClientFixture web;
    web.signIn();
    web.service.script("GET", "/api/dashboard", {ScriptedAnswer::json(200, dashboard(2))});
    testsupport::ManualTaskRunner runner;
    std::size_t delivered = 0;
    {
        RecentNotesLoader loader([&] { return web.client->isLoggedIn(); },
                                 [&](std::stop_token stop) { return web.client->fetchDashboard(stop); }, runner,
                                 web.scheduler);
        platform::Subscription watch =
            loader.recentNotes.subscribe([&](const std::vector<NoteItem>& notes) { delivered = notes.size(); });
        loader.loadData();
    }
    runner.runAll();
    web.scheduler.runPending();
    EXPECT_EQ(web.service.requests("GET", "/api/dashboard").size(), 1u);
    EXPECT_EQ(delivered, 0u);
}
