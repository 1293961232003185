// The settings page's saves against the real store in a temporary folder, on
// virtual time, and its account card against the local web service through
// the real client.
#include <gtest/gtest.h>

#include "AppStateFixture.h"
#include "ClientFixture.h"
#include "RiloApp/main/SettingsModel.h"
#include "service/SessionStore.h"

using namespace rilo;
using testsupport::AppStateFixture;
using testsupport::ScriptedAnswer;
using Kind = EngineStatusLine::Kind;

namespace {

struct SettingsPage {
    AppStateFixture app;
    testsupport::ClientFixture web;
    testsupport::ManualTaskRunner runner;
    bool trusted = false;
    int quits = 0;
    std::unique_ptr<SettingsModel> model;

    SettingsPage() {
        // Every write of the settings row leaves one row here.
        app.storeExecute("CREATE TABLE settingsWrites (at INTEGER)");
        for (const char* operation : {"INSERT", "UPDATE"})
            app.storeExecute(std::string("CREATE TRIGGER count") + operation + " AFTER " + operation +
                             " ON settings BEGIN INSERT INTO settingsWrites VALUES (1); END");
        open();
    }
    void open() {
        SettingsModel::Services services;
        services.isLoggedIn = [this] { return web.client->isLoggedIn(); };
        services.fetchProfile = [this](std::stop_token stop) { return web.client->getProfile(stop); };
        services.logout = [this] { web.client->logout(); };
        services.accessibilityTrusted = [this] { return trusted; };
        services.quit = [this] { ++quits; };
        model = std::make_unique<SettingsModel>(*app.state, std::move(services), runner, web.scheduler);
    }
    [[nodiscard]] int settingsWrites() const {
        return static_cast<int>(DatabaseQueue(app.databaseURL()).read([](Database& database) {
            return database
                .fetchOne("SELECT COUNT(*) AS n FROM settingsWrites", {},
                          [](const Row& row) { return row.integer("n"); })
                .value_or(0);
        }));
    }
    [[nodiscard]] AppSettings stored() { return app.state->storage().loadSettings(); }
    void showProfile() {
        model->loadProfile();
        runner.runAll();
        web.scheduler.runPending();
    }
};

}  // namespace

TEST(SettingsSaving, EachSwitchChangesOnlyItsFieldAndWritesTheWholeRecordOnce) {
    std::vector<ToggleRowContent> rows = generalToggleRows();
    rows.insert(rows.end(), calendarToggleRows().begin(), calendarToggleRows().end());
    ASSERT_EQ(rows.size(), 9u);
    for (const ToggleRowContent& row : rows) {
        SCOPED_TRACE(row.title);
        SettingsPage page;
        EXPECT_EQ(page.settingsWrites(), 0);  // the first display saves nothing
        AppSettings expected = page.app.state->settings.get();
        expected.*row.field = !(expected.*row.field);
        page.model->setFlag(row.field, expected.*row.field);
        EXPECT_EQ(page.app.state->settings.get(), expected);
        EXPECT_EQ(page.settingsWrites(), 1);
        EXPECT_EQ(page.stored(), expected);
        EXPECT_EQ(page.model->saveFailure.get(), std::nullopt);
    }
}

TEST(SettingsSaving, OnlyTheFieldsThePageEditsAreSavedByIt) {
    SettingsPage page;
    AppSettings other = page.app.state->settings.get();
    other.clipboardFallback = !other.clipboardFallback;
    page.app.state->settings = other;
    page.app.state->settings = other;  // an unchanged publication
    EXPECT_EQ(page.settingsWrites(), 0);
}

TEST(SettingsSaving, AfterDictationStoresTheChosenSuffix) {
    EXPECT_EQ(dictationSuffixOptions(),
              (std::vector<std::string>{"None", "Space", "Period + Space", "Comma + Space", "New Line"}));
    SettingsPage page;
    page.model->setDictationSuffix(DictationSuffix::period);
    EXPECT_EQ(page.stored().dictationSuffix, DictationSuffix::period);
    EXPECT_EQ(page.settingsWrites(), 1);
}

TEST(SettingsSaving, AStoreThatRefusesKeepsTheValuesInMemoryAndSaysWhy) {
    SettingsPage page;
    page.app.refuseStoreWrites("settings", "INSERT", "disk is full");
    page.model->setFlag(&AppSettings::privateMode, true);
    page.model->setDictationSuffix(DictationSuffix::newline);
    EXPECT_TRUE(page.app.state->settings.get().privateMode);
    EXPECT_EQ(page.app.state->settings.get().dictationSuffix, DictationSuffix::newline);
    ASSERT_TRUE(page.model->saveFailure.get());
    EXPECT_NE(page.model->saveFailure.get()->find("disk is full"), std::string::npos);
    EXPECT_FALSE(page.stored().privateMode);
}

TEST(SpeechEngineSection, StatusLineFollowsTheEngine) {
    struct Case {
        STTEngineType engine;
        bool downloading;
        bool ready;
        EngineStatusLine line;
    };
    const std::string progress = "Downloading Parakeet model (~400 MB on first run)…";
    const std::vector<Case> cases = {
        {STTEngineType::appleSpeech, true, true, {}},
        {STTEngineType::parakeet, true, true, {Kind::downloading, progress}},
        {STTEngineType::parakeet, false, true, {Kind::ready, "Parakeet TDT ready — running 100% on device"}},
        {STTEngineType::parakeet,
         false,
         false,
         {Kind::notLoaded, "Model not loaded yet — will download ~400 MB on first use"}},
    };
    for (const Case& c : cases) {
        SettingsPage page;
        page.app.onDevice->downloading = c.downloading;
        page.app.onDevice->progress = progress;
        page.app.state->parakeetReady = c.ready;
        AppSettings settings = page.app.state->settings.get();
        settings.sttEngine = c.engine;
        page.app.state->settings = settings;
        EXPECT_EQ(page.model->engineStatus(), c.line);
    }
    EXPECT_EQ(speechEngineOptions(),
              (std::vector<std::string>{"Apple Speech (cloud-assisted)", "Parakeet TDT (100% on-device)"}));
}

TEST(SpeechEngineSection, ChoosingTheOnDeviceEngineSavesAndStartsOneLoad) {
    SettingsPage page;
    page.app.onDevice->downloading = true;  // a download already runs: nothing more starts
    page.model->setEngine(STTEngineType::parakeet);
    EXPECT_EQ(page.settingsWrites(), 1);
    page.app.settle();
    EXPECT_TRUE(page.app.onDevice->setups.empty());

    page.model->setEngine(STTEngineType::appleSpeech);  // saves only
    page.app.onDevice->downloading = false;
    page.model->setEngine(STTEngineType::parakeet);
    EXPECT_EQ(page.settingsWrites(), 3);
    EXPECT_EQ(page.stored().sttEngine, STTEngineType::parakeet);
    page.app.settle();
    EXPECT_EQ(page.app.onDevice->setups, std::vector<std::string>{"v3"});
    EXPECT_TRUE(page.app.state->parakeetReady.get());
    EXPECT_EQ(page.model->engineStatus().kind, Kind::ready);
}

TEST(SpeechEngineSection, TheFailedLoadResetIsSavedOnceMoreWithoutALoad) {
    SettingsPage page;
    page.app.onDevice->setupResult = false;
    page.model->setEngine(STTEngineType::parakeet);
    page.app.settle();
    EXPECT_EQ(page.app.onDevice->setups.size(), 1u);
    EXPECT_EQ(page.app.state->settings.get().sttEngine, STTEngineType::appleSpeech);
    // The page's save, the state's own fallback save, and the page's save of the fallback.
    EXPECT_EQ(page.settingsWrites(), 3);
    EXPECT_EQ(page.stored().sttEngine, STTEngineType::appleSpeech);
    page.app.settle();
    EXPECT_EQ(page.app.onDevice->setups.size(), 1u);
    EXPECT_EQ(page.model->engineStatus().kind, Kind::none);
}

TEST(SettingsAccount, SignedOutShowsNotSignedInAndAsksForNothing) {
    SettingsPage page;
    page.showProfile();
    EXPECT_EQ(page.model->account().state, AccountCard::State::signedOut);
    EXPECT_TRUE(page.web.service.requests().empty());
}

TEST(SettingsAccount, AFailedProfileLoadPrintsOneLineAndShowsTheSession) {
    for (const std::optional<std::string>& name : {std::optional<std::string>("Ada"), std::optional<std::string>()}) {
        SettingsPage page;
        AppSettings settings = page.app.state->settings.get();
        settings.userName = name;
        page.app.state->settings = settings;
        page.web.signIn();
        page.web.service.script("GET", "/api/auth/session", {ScriptedAnswer::json(500, {{"error", "down"}})});
        testing::internal::CaptureStdout();
        page.showProfile();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, "Profile load failed: Failed to fetch profile\n");
        EXPECT_EQ(page.model->account(),
                  (AccountCard{AccountCard::State::signedIn, name.value_or("Signed in"), std::string()}));
    }
}

TEST(SettingsAccount, AProfileIsFetchedOncePerPageAndSignOutClearsTheSession) {
    SettingsPage page;
    page.web.signIn();
    const nlohmann::json user{{"user", {{"id", "u1"}, {"email", "ada@example.com"}, {"fullName", "<b>Ada</b>"}}}};
    page.web.service.script("GET", "/api/auth/session", {ScriptedAnswer::json(200, user)});
    page.showProfile();
    page.showProfile();
    EXPECT_EQ(page.web.service.requests("GET", "/api/auth/session").size(), 1u);
    EXPECT_EQ(page.model->account(), (AccountCard{AccountCard::State::profile, "<b>Ada</b>", "ada@example.com"}));

    page.model->signOut();
    EXPECT_EQ(page.model->account().state, AccountCard::State::signedOut);
    EXPECT_EQ(page.web.secrets->load(SessionStore::tokenKey), std::nullopt);
    EXPECT_EQ(page.web.secrets->load(SessionStore::refreshTokenKey), std::nullopt);
    EXPECT_EQ(page.web.requiresAuthPosts, 0);
}

TEST(SettingsPermissions, TrustAndModelAreReadAtEachLook) {
    SettingsPage page;
    EXPECT_FALSE(page.model->accessibilityGranted());
    page.trusted = true;
    EXPECT_TRUE(page.model->accessibilityGranted());
    EXPECT_FALSE(page.model->voiceRecognitionReady());
    page.app.state->isModelLoaded = true;
    EXPECT_TRUE(page.model->voiceRecognitionReady());
    page.model->quit();
    EXPECT_EQ(page.quits, 1);
}
