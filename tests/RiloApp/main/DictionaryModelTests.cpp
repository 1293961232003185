// The dictionary page's adds and syncs over the real store of the
// application state and the real client talking to the local web service.
#include <gtest/gtest.h>

#include <algorithm>

#include "AppStateFixture.h"
#include "ClientFixture.h"
#include "RiloApp/main/DictionaryModel.h"

using namespace rilo;
using testsupport::ScriptedAnswer;

namespace {

struct DictionaryPage {
    testsupport::AppStateFixture app;
    testsupport::ClientFixture web;
    testsupport::ManualTaskRunner runner;
    std::unique_ptr<RiloAPIClient> client;  // the page's client: `web`'s unless a test replaces it
    std::unique_ptr<DictionaryModel> page;

    explicit DictionaryPage(bool signedIn = true) {
        if (signedIn) web.signIn();
        app.state->initialize();
        app.settle();
        make(*web.client);
    }
    void make(RiloAPIClient& apiClient) {
        page = std::make_unique<DictionaryModel>(*app.state, apiClient, runner, app.scheduler);
    }
    void settle() {
        for (int i = 0; i < 3; ++i) {
            runner.runAll();
            app.settle();
        }
    }
    void type(const std::string& text) {
        page->setNewWord(text);
        page->addWord();
        settle();
    }
    void storeLocally(const std::string& text) {
        ASSERT_FALSE(app.state->addWord(makeCustomWord(text, std::nullopt, app.scheduler.clock().now())));
    }
    void replyWith(const nlohmann::json& items) {
        web.service.script("GET", "/api/dictionary", {ScriptedAnswer::json(200, {{"items", items}})});
    }
    [[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> listed() const {
        std::vector<std::pair<std::string, std::optional<std::string>>> words;
        for (const auto& word : app.state->customWords.get()) words.emplace_back(word.text, word.phonetic);
        return words;
    }
    [[nodiscard]] std::vector<std::string> stored() const {
        std::vector<std::string> texts;
        for (const auto& word : app.state->storage().getAllWords()) texts.push_back(word.text);
        std::sort(texts.begin(), texts.end());
        return texts;
    }
    [[nodiscard]] std::size_t posts() const { return web.service.requests("POST", "/api/dictionary").size(); }
};

using Listed = std::vector<std::pair<std::string, std::optional<std::string>>>;

}  // namespace

TEST(DictionaryModel, CountsWordsWithTheSamePluralAlways) {
    EXPECT_EQ(wordCountText(0), "0 words");
    EXPECT_EQ(wordCountText(1), "1 words");
    EXPECT_EQ(wordCountText(5000), "5000 words");
}

TEST(DictionaryModel, AddsTheTypedWordAsTypedAtTheEndAndInTheStoreWithoutSendingWhileSignedOut) {
    DictionaryPage p(false);
    p.type("Kubernetes");
    p.type("Kubernetes");  // a duplicate is a second row
    p.type("   ");         // not trimmed
    p.type("");            // nothing to add
    EXPECT_EQ(p.listed(), (Listed{{"Kubernetes", std::nullopt}, {"Kubernetes", std::nullopt}, {"   ", std::nullopt}}));
    EXPECT_EQ(p.stored(), (std::vector<std::string>{"   ", "Kubernetes", "Kubernetes"}));
    EXPECT_EQ(p.page->newWord(), "");
    EXPECT_FALSE(p.page->canAdd());
    EXPECT_FALSE(p.page->showsSyncButton());
    EXPECT_TRUE(p.web.service.requests().empty());

    const auto word = p.app.state->customWords.get().front();
    EXPECT_EQ(word.frequency, 0);
    EXPECT_FALSE(word.context);
    EXPECT_FALSE(word.deleted);
    EXPECT_EQ(word.createdAt, p.app.scheduler.clock().now());
    EXPECT_EQ(word.updatedAt, word.createdAt);
    EXPECT_NE(word.id, p.app.state->customWords.get()[1].id);
}

TEST(DictionaryModel, SignedInAnAddAlsoSendsOneSpellingWithoutValue) {
    DictionaryPage p;
    p.web.service.script("POST", "/api/dictionary", {ScriptedAnswer::json(500, {{"error", "down"}})});
    p.type("Wrenly");
    EXPECT_EQ(p.listed(), (Listed{{"Wrenly", std::nullopt}}));  // a failed send keeps the word
    const auto sent = p.web.service.requests("POST", "/api/dictionary");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].json(), (nlohmann::json{{"label", "Wrenly"}, {"category", "spelling"}}));
    EXPECT_TRUE(p.page->showsSyncButton());
}

TEST(DictionaryModel, AWordTheStoreRefusesIsNeitherListedNorSentAndStaysTyped) {
    DictionaryPage p;
    p.app.refuseStoreWrites("customWords", "INSERT", "disk full");
    p.type("Wrenly");
    EXPECT_TRUE(p.listed().empty());
    EXPECT_EQ(p.posts(), 0u);
    EXPECT_EQ(p.page->newWord(), "Wrenly");
    ASSERT_TRUE(p.page->notice.get());
    EXPECT_NE(p.page->notice.get()->find("disk full"), std::string::npos);

    p.app.storeExecute("DROP TRIGGER refuseINSERTcustomWords");
    p.type("Wrenly");
    EXPECT_EQ(p.listed(), (Listed{{"Wrenly", std::nullopt}}));
    EXPECT_FALSE(p.page->notice.get());
}

TEST(DictionaryModel, SyncAddsOnlyRemoteLabelsNoLocalWordMatchesInAnyCase) {
    const nlohmann::json noItems = nlohmann::json::array();
    struct Case {
        const char* name;
        std::vector<std::string> local;
        ScriptedAnswer reply;
        Listed added;
    };
    const std::vector<Case> cases{
        {"case-blind match, value as spelling",
         {"Kubernetes"},
         ScriptedAnswer::json(200,
                              {{"items", {{{"label", "KUBERNETES"}}, {{"label", "Wrenly"}, {"value", "REN-lee"}}}}}),
         {{"Wrenly", "REN-lee"}}},
        {"full Unicode lower-casing", {"ÉCOLE"}, ScriptedAnswer::json(200, {{"items", {{{"label", "école"}}}}}), {}},
        {"remote labels differing in case alone",
         {"Other"},
         ScriptedAnswer::json(200, {{"items", {{{"label", "gRPC"}}, {{"label", "GRPC"}}}}}),
         {{"gRPC", std::nullopt}, {"GRPC", std::nullopt}}},
        {"no label", {"Other"}, ScriptedAnswer::json(200, {{"items", {{{"id", "x"}}}}}), {{"", std::nullopt}}},
        {"no label, empty word listed", {""}, ScriptedAnswer::json(200, {{"items", {{{"id", "x"}}}}}), {}},
        {"failing fetch", {"Other"}, ScriptedAnswer::json(500, {{"error", "down"}}), {}},
        {"malformed fetch", {"Other"}, ScriptedAnswer::text(200, "<html>"), {}},
        {"items not a list", {"Other"}, ScriptedAnswer::json(200, {{"items", "Wrenly"}}), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DictionaryPage p;
        for (const auto& text : c.local) p.storeLocally(text);
        p.web.service.script("GET", "/api/dictionary", {c.reply});
        p.page->syncDictionary();
        EXPECT_TRUE(p.page->syncing.get());
        p.settle();
        EXPECT_FALSE(p.page->syncing.get());
        Listed expected;
        for (const auto& text : c.local) expected.emplace_back(text, std::nullopt);
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        EXPECT_EQ(p.listed(), expected);
        EXPECT_EQ(p.stored().size(), expected.size());
        EXPECT_EQ(p.posts(), 0u);  // a sync sends nothing
    }
}

TEST(DictionaryModel, AnUnreachableServiceEndsTheSyncWithNothingAdded) {
    DictionaryPage p;
    auto dependencies = rilo::RiloAPIClient::Dependencies{};
    dependencies.secrets = p.web.secrets;  // the same session
    dependencies.mainScheduler = &p.web.scheduler;
    dependencies.runner = std::make_unique<testsupport::InlineRunner>();
    dependencies.notifications = &p.web.notifications;
    RiloAPIClient unreachable("http://127.0.0.1:1", std::move(dependencies));
    p.make(unreachable);
    p.page->syncDictionary();
    p.settle();
    EXPECT_FALSE(p.page->syncing.get());
    EXPECT_TRUE(p.listed().empty());
}

TEST(DictionaryModel, SignedOutSyncAsksNothing) {
    DictionaryPage p(false);
    p.page->syncDictionary();
    p.settle();
    EXPECT_FALSE(p.page->syncing.get());
    EXPECT_TRUE(p.web.service.requests().empty());
}

TEST(DictionaryModel, WordsAddedWhileTheFetchRunsCountAsPresent) {
    DictionaryPage p;
    p.replyWith({{{"label", "wrenly"}}, {{"label", "Sonavex"}}});
    p.page->syncDictionary();
    p.storeLocally("Wrenly");  // before the answer is merged
    p.settle();
    EXPECT_EQ(p.listed(), (Listed{{"Wrenly", std::nullopt}, {"Sonavex", std::nullopt}}));
}

TEST(DictionaryModel, TheFirstOfTwoSyncsToEndStopsTheSpinAndBothMerge) {
    DictionaryPage p;
    p.replyWith({{{"label", "Wrenly"}}});
    p.page->syncDictionary();
    p.page->syncDictionary();
    ASSERT_TRUE(p.runner.runOne());
    p.app.settle();
    EXPECT_FALSE(p.page->syncing.get());
    ASSERT_EQ(p.runner.pending(), 1u);
    p.settle();
    EXPECT_EQ(p.web.service.requests("GET", "/api/dictionary").size(), 2u);
    // The second reads the list after the first merged, so it adds nothing more.
    EXPECT_EQ(p.listed(), (Listed{{"Wrenly", std::nullopt}}));
}

TEST(DictionaryModel, AMergeReachesTheStateAfterThePageHasGone) {
    DictionaryPage p;
    p.replyWith({{{"label", "Wrenly"}}});
    p.page->syncDictionary();
    p.page.reset();
    p.settle();
    EXPECT_EQ(p.listed(), (Listed{{"Wrenly", std::nullopt}}));
    EXPECT_EQ(p.stored(), std::vector<std::string>{"Wrenly"});
}

TEST(DictionaryModel, AWordTheStoreRefusesDuringASyncIsSkippedAndTheRestAdded) {
    DictionaryPage p;
    p.app.storeExecute(
        "CREATE TRIGGER refuseBad BEFORE INSERT ON customWords WHEN NEW.text = 'Bad'"
        " BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    p.replyWith({{{"label", "Bad"}}, {{"label", "Good"}}});
    p.page->syncDictionary();
    p.settle();
    EXPECT_EQ(p.listed(), (Listed{{"Good", std::nullopt}}));
    EXPECT_EQ(p.stored(), std::vector<std::string>{"Good"});
    ASSERT_TRUE(p.page->notice.get());
    EXPECT_NE(p.page->notice.get()->find("disk full"), std::string::npos);
    EXPECT_FALSE(p.page->syncing.get());
}
