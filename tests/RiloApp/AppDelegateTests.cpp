// The launch flow and the tray symbol with stand-ins for the desktop, the
// application state on fakes, the real web client against the local web
// service, and virtual time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "InlineRunner.h"
#include "LocalWebService.h"
#include "RiloApp/AppDelegate.h"
#include "RiloApp/state/MeetingManagerAdapter.h"
#include "state/AppStateFixture.h"
#include "tests/meeting/MeetingFakes.h"
#include "tests/support/ScopedEnvironment.h"

using namespace rilo;
using testsupport::AppStateFixture;
using testsupport::ScriptedAnswer;

namespace {

struct FakeWindow final : ShellWindow {
    FakeWindow(std::string kind, std::vector<std::string>& events, std::vector<std::string>& taskbar)
        : kind(std::move(kind)), events(events), taskbar(taskbar) {}
    void makeKeyAndOrderFront() override {
        visible = true;
        events.push_back("front " + kind);
    }
    void orderOut() override {
        visible = false;
        events.push_back("out " + kind);
    }
    [[nodiscard]] bool isVisible() const override { return visible; }
    void setShownInTaskbar(bool shown) override { taskbar.push_back((shown ? "shown " : "hidden ") + kind); }

    std::string kind;
    std::vector<std::string>& events;
    std::vector<std::string>& taskbar;
    bool visible = false;
};

struct FakeStatusItem final : StatusItem {
    FakeStatusItem(std::vector<std::string>& symbols, std::vector<std::string>& toolTips)
        : symbols(symbols), toolTips(toolTips) {}
    void setSymbol(const std::string& name) override { symbols.push_back(name); }
    void setToolTip(const std::string& text) override { toolTips.push_back(text); }
    std::vector<std::string>& symbols;
    std::vector<std::string>& toolTips;
};

struct FakeShell final : ApplicationShell {
    std::vector<std::string> events;    // windows made, fronted, hidden; activations
    std::vector<std::string> symbols;   // every symbol set on the tray item
    std::vector<std::string> toolTips;  // every tooltip set on it
    std::vector<std::string> taskbar;   // each window's taskbar entry asked for, in order
    std::function<void()> click, authenticated, onboarded;
    std::map<std::string, int> made;
    int overlays = 0;
    std::size_t eventsBeforeTray = 0;  // window events before the first tray item was made

    std::unique_ptr<StatusItem> makeStatusItem(std::function<void()> onClick) override {
        click = std::move(onClick);
        if (made["status"]++ == 0) eventsBeforeTray = events.size();
        return std::make_unique<FakeStatusItem>(symbols, toolTips);
    }
    std::unique_ptr<ShellWindow> makeAuthWindow(std::function<void()> onAuthenticated) override {
        authenticated = std::move(onAuthenticated);
        return window("sign-in");
    }
    std::unique_ptr<ShellWindow> makeOnboardingWindow(std::function<void()> onComplete) override {
        onboarded = std::move(onComplete);
        return window("onboarding");
    }
    std::unique_ptr<ShellWindow> makeAppWindow() override { return window("main"); }
    void activate() override {}
    std::unique_ptr<OverlayController> makeFloatingIndicator() override {
        ++overlays;
        return std::make_unique<OverlayController>();
    }
    std::unique_ptr<OverlayController> makeMeetingPanel() override {
        ++overlays;
        return std::make_unique<OverlayController>();
    }

    std::unique_ptr<ShellWindow> window(const std::string& kind) {
        ++made[kind];
        events.push_back("make " + kind);
        return std::make_unique<FakeWindow>(kind, events, taskbar);
    }
};

struct MemoryDefaults final : UserDefaults {
    std::map<std::string, bool> values;
    bool boolForKey(const std::string& key) override { return values.count(key) && values[key]; }
    void setBool(const std::string& key, bool value) override { values[key] = value; }
};

struct FakeActivations final : platform::ActivationWatcher {
    std::vector<std::shared_ptr<Handler>> handlers;
    platform::Subscription observe(Handler handler) override {
        handlers.push_back(std::make_shared<Handler>(std::move(handler)));
        return platform::Subscription([this, h = handlers.back()] { std::erase(handlers, h); });
    }
    void activate(std::optional<std::string> identity) {
        std::optional<platform::RunningApplication> app;
        if (identity) app = platform::RunningApplication{identity, identity, 42, 7};
        for (const auto& handler : handlers) (*handler)(app);
    }
};

struct FakeAlerts final : platform::AlertPresenter {
    std::vector<platform::Alert> shown;
    int answer = 1;
    int run(const platform::Alert& alert) override {
        shown.push_back(alert);
        return answer;
    }
};

ScriptedAnswer refreshedSession() {
    return ScriptedAnswer::json(200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 1.9e9}});
}

struct DelegateFixture {
    testsupport::LocalWebService service;
    AppStateFixture app;
    std::unique_ptr<RiloAPIClient> client;
    FakeShell shell;
    MemoryDefaults defaults;
    FakeActivations activations;
    FakeAlerts alerts;
    std::vector<platform::PrivacyPane> panesOpened;
    std::vector<std::string> log;
    testsupport::ManualTaskRunner* runner = nullptr;
    AutostartEntry autostart{app.folder / "config" / "autostart", "/opt/wrenly/bin/wrenly"};
    std::unique_ptr<AppDelegate> delegate;

    // `baseURL` defaults to the local service; a closed port stands for no connection.
    explicit DelegateFixture(std::optional<std::string> baseURL = std::nullopt) {
        RiloAPIClient::Dependencies dependencies;
        dependencies.mainScheduler = &app.scheduler;
        dependencies.runner = std::make_unique<testsupport::InlineRunner>();
        dependencies.notifications = &app.notifications;
        client = std::make_unique<RiloAPIClient>(baseURL.value_or(service.baseURL()), std::move(dependencies));
    }

    void signedIn(bool onboarded) {
        client->setAuthToken("access-1");
        client->setRefreshToken("refresh-1");
        client->setTokenExpiresAt(1.8e9);
        defaults.values[AppDelegate::onboardingCompletedKey] = onboarded;
    }

    void launch() {
        AppDelegate::Dependencies d;
        d.appState = app.state.get();
        d.apiClient = client.get();
        d.shell = &shell;
        d.defaults = &defaults;
        d.workspace = &app.workspace;
        d.activations = &activations;
        d.alerts = &alerts;
        d.scheduler = &app.scheduler;
        d.openPrivacyPane = [this](platform::PrivacyPane pane) {
            panesOpened.push_back(pane);
            return true;
        };
        d.notifications = &app.notifications;
        auto owned = std::make_unique<testsupport::ManualTaskRunner>();
        runner = owned.get();
        d.runner = std::move(owned);
        d.log = [this](std::string_view line) { log.emplace_back(line); };
        d.autostart = autostart;
        delegate = std::make_unique<AppDelegate>(std::move(d));
        delegate->applicationWillFinishLaunching();
    }

    void settle() {
        for (;;) {
            app.scheduler.runPending();
            const bool delegateWork = runner->runAll();
            const bool stateWork = app.runner->runAll();
            if (!delegateWork && !stateWork) break;
        }
    }

    [[nodiscard]] int setUps() const { return static_cast<int>(std::count(log.begin(), log.end(), fullyInitialized)); }
    [[nodiscard]] bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }

    static constexpr const char* fullyInitialized =
        "[Wrenly] App fully initialized — floating indicator + meeting panel active";
};

}  // namespace

TEST(AppDelegateLaunch, EndsInExactlyOneWindowForEachSessionAndOnboardingState) {
    struct Case {
        const char* name;
        bool session;
        bool onboarded;
        std::optional<ScriptedAnswer> refresh;  // none: nothing listens on the service's port
        std::vector<std::string> windows;
        int setUps;
        bool sessionKept;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"no session",
         false,
         true,
         std::nullopt,
         {"make sign-in", "front sign-in"},
         0,
         false,
         "[Wrenly] isLoggedIn=false → showing auth"},
        {"refreshed, not onboarded",
         true,
         false,
         refreshedSession(),
         {"make onboarding", "front onboarding"},
         0,
         true,
         "[Wrenly] Token refresh succeeded — session is valid, expiresAt=1900000000.0"},
        {"refreshed, onboarded",
         true,
         true,
         refreshedSession(),
         {"make main", "front main"},
         1,
         true,
         "[Wrenly] Token refresh succeeded — session is valid, expiresAt=1900000000.0"},
        {"refused",
         true,
         true,
         ScriptedAnswer::json(401, {{"error", "revoked"}}),
         {"make sign-in", "front sign-in"},
         0,
         false,
         "[Wrenly] Token refresh failed — forcing re-auth"},
        {"no answer",
         true,
         true,
         std::nullopt,
         {"make main", "front main"},
         1,
         true,
         "[Wrenly] Token refresh got no answer — keeping the stored session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::string> closedPort;
        if (c.session && !c.refresh) closedPort = "http://127.0.0.1:9";
        DelegateFixture f(closedPort);
        if (c.session) f.signedIn(c.onboarded);
        if (c.refresh) f.service.script("POST", "/api/auth/refresh", {*c.refresh});
        f.launch();
        if (!c.session) {
            // The sign-in window comes before anything is sent, and before the tray item.
            EXPECT_EQ(f.shell.events, c.windows);
            EXPECT_EQ(f.shell.eventsBeforeTray, c.windows.size());
        } else {
            EXPECT_TRUE(f.shell.events.empty()) << "only the tray item shows while the refresh is out";
            EXPECT_EQ(f.shell.made["status"], 1);
        }
        f.settle();

        EXPECT_EQ(f.shell.events, c.windows);
        EXPECT_EQ(f.shell.made["status"], 1);
        EXPECT_EQ(f.setUps(), c.setUps);
        EXPECT_EQ(f.shell.overlays, 2 * c.setUps);
        EXPECT_TRUE(f.logged(c.line));
        EXPECT_EQ(f.client->isLoggedIn(), c.sessionKept);
        EXPECT_EQ(f.service.requests("POST", "/api/auth/refresh").size(), c.session && c.refresh ? 1u : 0u);
    }
}

TEST(AppDelegateLaunch, SigningInThenFinishingOnboardingRunsTheSetUpOnce) {
    DelegateFixture f;
    f.launch();
    f.settle();
    ASSERT_TRUE(f.shell.authenticated);

    f.shell.authenticated();
    f.settle();
    EXPECT_EQ(f.shell.events, (std::vector<std::string>{"make sign-in", "front sign-in", "out sign-in",
                                                        "make onboarding", "front onboarding"}));
    EXPECT_EQ(f.delegate->authWindow(), nullptr);
    EXPECT_FALSE(f.defaults.boolForKey(AppDelegate::onboardingCompletedKey));

    f.shell.events.clear();
    f.shell.onboarded();
    f.settle();
    EXPECT_TRUE(f.defaults.boolForKey(AppDelegate::onboardingCompletedKey));
    EXPECT_EQ(f.delegate->onboardingWindow(), nullptr);
    EXPECT_EQ(f.shell.events, (std::vector<std::string>{"out onboarding", "make main", "front main"}));
    EXPECT_EQ(f.setUps(), 1);
    EXPECT_EQ(f.shell.symbols.back(), "mic.circle");

    // The tray item hides the main window and shows the same one again.
    f.shell.events.clear();
    f.shell.click();
    f.shell.click();
    EXPECT_EQ(f.shell.events, (std::vector<std::string>{"out main", "front main"}));
    EXPECT_EQ(f.shell.made["main"], 1);
}

TEST(AppDelegateLaunch, ARequestToSignInWhileTheWindowIsOpenOnlyBringsItForward) {
    DelegateFixture f;
    f.signedIn(true);
    f.service.script("POST", "/api/auth/refresh", {refreshedSession()});
    f.launch();
    f.settle();
    f.shell.events.clear();

    f.app.notifications.post(wrenlyRequiresAuth);
    f.app.notifications.post(wrenlyRequiresAuth);
    f.settle();
    EXPECT_EQ(f.shell.made["sign-in"], 1);
    EXPECT_EQ(f.shell.events, (std::vector<std::string>{"make sign-in", "front sign-in", "front sign-in"}));

    // Signing in again runs the set-up again but keeps the overlays.
    f.shell.authenticated();
    f.settle();
    EXPECT_EQ(f.setUps(), 2);
    EXPECT_EQ(f.shell.overlays, 2);
}

TEST(AppDelegateLaunch, AnotherStartBringsForwardTheWindowTheUserIsAt) {
    const struct {
        const char* name;
        bool session;
        bool onboarded;
        std::vector<std::string> events;
    } cases[] = {
        {"signing in", false, true, {"front sign-in"}},
        {"onboarding", true, false, {"front onboarding"}},
        {"main window hidden from the tray", true, true, {"front main"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DelegateFixture f;
        if (c.session) {
            f.signedIn(c.onboarded);
            f.service.script("POST", "/api/auth/refresh", {refreshedSession()});
        }
        f.launch();
        f.settle();
        if (f.delegate->appWindow()) f.shell.click();
        f.shell.events.clear();

        f.delegate->showFrontWindow();
        EXPECT_EQ(f.shell.events, c.events);
        EXPECT_EQ(f.shell.made["main"], c.onboarded && c.session ? 1 : 0);
    }
}

TEST(AppDelegateLaunch, RefusedScreenRecordingOffersTheSettings) {
    for (int answer : {0, 1}) {
        DelegateFixture f;
        f.alerts.answer = answer;
        f.launch();
        f.app.notifications.post(wrenlyScreenRecordingDenied);
        f.settle();
        ASSERT_EQ(f.alerts.shown.size(), 1u);
        EXPECT_EQ(f.alerts.shown[0].messageText, "Screen Recording Permission Required");
        EXPECT_EQ(f.alerts.shown[0].buttons, (std::vector<std::string>{"Open Settings", "Later"}));
        EXPECT_EQ(f.panesOpened.size(), answer == 0 ? 1u : 0u);
    }
}

TEST(AppDelegateStatusIcon, FollowsThePhaseAndInIdleTheApplicationInFront) {
    DelegateFixture f;
    f.signedIn(true);
    f.service.script("POST", "/api/auth/refresh", {refreshedSession()});
    f.launch();
    f.settle();
    ASSERT_EQ(f.setUps(), 1);
    f.app.workspace.frontmost = platform::RunningApplication{"com.google.Chrome", "Chrome", 9, 3};

    struct Case {
        const char* state;
        const char* symbol;
    };
    const std::vector<Case> phases = {
        {"recording", "mic.circle.fill"},
        {"askListening", "mic.circle.fill"},
        {"transcribing", "ellipsis.circle"},
        {"polishing", "ellipsis.circle"},
        {"askProcessing", "ellipsis.circle"},
        {"screenshotProcessing", "ellipsis.circle"},
        {"meetingProcessing", "ellipsis.circle"},
        {"screenshotCapturing", "camera.circle"},
        {"injecting", "checkmark.circle"},
        {"error", "exclamationmark.circle"},
        {"meetingDetected", "video.circle"},
        {"meetingRecording", "record.circle"},
        {"meetingComplete", "checkmark.circle.fill"},
        {"idle", "globe.desk"},
        {"meetingDetected", "video.circle"},
        {"Idle", "globe.desk"},
    };
    for (const auto& c : phases) {
        f.app.notifications.post(riloDictationStateChanged, {{"state", c.state}, {"mode", "dictation"}});
        f.settle();
        EXPECT_EQ(f.shell.symbols.back(), c.symbol) << c.state;
    }

    // Activations change the symbol only while idle.
    f.activations.activate("us.zoom.xos");
    f.settle();
    EXPECT_EQ(f.shell.symbols.back(), "video.circle");
    f.activations.activate(std::nullopt);
    f.settle();
    EXPECT_EQ(f.shell.symbols.back(), "mic.circle");
    f.app.state->phase = AppState::Phase::recording;
    f.settle();
    const auto symbolsBefore = f.shell.symbols.size();
    f.activations.activate("org.gnome.Terminal");
    f.settle();
    EXPECT_EQ(f.shell.symbols.size(), symbolsBefore);
    EXPECT_EQ(f.shell.symbols.back(), "mic.circle.fill");
}

TEST(AppDelegateStatusIcon, IdleSymbolFollowsTheKindOfApplication) {
    struct Case {
        std::optional<std::string> identity;
        const char* symbol;
    };
    const std::vector<Case> cases = {
        {"com.google.Chrome", "globe.desk"},
        {"com.google.meet.chrome-app", "video.circle"},
        {"org.jitsi.meet", "mic.circle"},
        {"us.zoom.xos", "video.circle"},
        {"com.apple.iWork.Pages", "doc.circle"},
        {"COM.APPLE.MAIL", "envelope.circle"},
        {"com.apple.mail.helper", "mic.circle"},
        {"com.tinyspeck.slackmacgap", "bubble.left.and.bubble.right"},
        {"org.telegram.desktop", "message.circle"},
        {"com.linear", "bubble.left.and.bubble.right"},
        {"com.apple.Safari", "safari"},
        {"org.mozilla.firefox", "globe.desk"},
        {"libreoffice-writer", "mic.circle"},
        {"com.microsoft.Word", "doc.circle"},
        {"md.obsidian", "note.text"},
        {"code-oss.vscode", "chevron.left.forwardslash.chevron.right"},
        {"com.apple.Terminal", "terminal.fill"},
        {"org.gnome.gedit", "mic.circle"},
        {std::nullopt, "mic.circle"},
    };
    for (const auto& c : cases) {
        std::optional<platform::RunningApplication> app;
        if (c.identity) app = platform::RunningApplication{c.identity, std::nullopt, 1, 1};
        EXPECT_EQ(AppDelegate::idleIconSymbol(app), c.symbol) << c.identity.value_or("(none)");
    }
    EXPECT_EQ(AppDelegate::idleIconSymbol(std::nullopt), "mic.circle");
    EXPECT_EQ(AppDelegate::idleIconSymbol(platform::RunningApplication{}), "mic.circle");
}

TEST(AppDelegateSwitches, FollowTheStoredSettingsFromTheSetUpAndEveryChange) {
    ScopedEnvironment environment;
    environment.set("TZ", "UTC");
    DelegateFixture f;
    // Stored by an earlier run: all three off, and an entry left behind.
    AppSettings stored = AppSettings::defaults();
    stored.launchAtLogin = false;
    stored.showInDock = false;
    stored.showUpcomingInMenuBar = false;
    f.app.state->settings = stored;
    ASSERT_FALSE(f.app.state->saveSettings());
    f.app.state->settings = AppSettings::defaults();
    f.autostart.apply(true);
    CalendarEvent review;
    review.id = "review";
    review.title = "Design review";
    review.startDate = std::chrono::system_clock::from_time_t(1'900'000'000);  // 17:46:40 UTC
    f.app.meetings->next = review;
    f.defaults.values[AppDelegate::onboardingCompletedKey] = true;

    // Until the stored settings are read, the entry and the tooltip stay as they are.
    f.launch();
    EXPECT_TRUE(std::filesystem::exists(f.autostart.path()));
    EXPECT_EQ(f.shell.toolTips, (std::vector<std::string>{"Wrenly\nNext: Design review at 17:46"}));

    f.shell.authenticated();
    f.settle();
    ASSERT_EQ(f.setUps(), 1);
    EXPECT_FALSE(std::filesystem::exists(f.autostart.path()));
    EXPECT_EQ(f.shell.taskbar.back(), "hidden main");
    EXPECT_EQ(f.shell.toolTips.back(), "Wrenly");

    AppSettings changed = f.app.state->settings.get();
    changed.launchAtLogin = true;
    changed.showInDock = true;
    changed.showUpcomingInMenuBar = true;
    f.app.state->settings = changed;
    f.settle();
    std::ifstream written(f.autostart.path());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), f.autostart.contents());
    EXPECT_EQ(f.shell.taskbar.back(), "shown main");
    EXPECT_EQ(f.shell.toolTips.back(), "Wrenly\nNext: Design review at 17:46");

    // The calendar moves on; a change that leaves the text alone sets nothing.
    review.title = "Retro";
    review.startDate += std::chrono::hours(2);
    f.app.meetings->next = review;
    f.app.meetings->changed();
    f.settle();
    EXPECT_EQ(f.shell.toolTips.back(), "Wrenly\nNext: Retro at 19:46");
    const auto tips = f.shell.toolTips.size();
    f.app.meetings->changed();
    f.settle();
    EXPECT_EQ(f.shell.toolTips.size(), tips);
    f.app.meetings->next.reset();
    f.app.meetings->changed();
    f.settle();
    EXPECT_EQ(f.shell.toolTips.back(), "Wrenly");
}

namespace {

// A new run's application state whose meeting manager keeps its journal in `journalFile`.
MeetingManager* withJournal(DelegateFixture& f, meetingtest::FakeDesktop& desktop,
                            const std::filesystem::path& journalFile) {
    f.app.state.reset();
    MeetingManager::Services services;
    services.eventStore = std::make_unique<meetingtest::ClosedCalendar>();
    services.detectorProbes = {&desktop, [] { return true; }, [] { return false; }};
    auto manager = std::make_unique<MeetingManager>(f.app.scheduler, std::move(services));
    MeetingManager* meetings = manager.get();
    f.app.meetingManager = std::make_unique<MeetingManagerAdapter>(
        std::move(manager), std::make_unique<MeetingJournal>(journalFile, [](const std::string&) {}),
        f.app.notifications);
    f.app.state = f.app.make();
    return meetings;
}

}  // namespace

// A meeting left by a run that was killed, then a start whose stored session
// the service refuses: the sign-in is asked for and the meeting stays on disk.
// Signed in again, the account that recorded it has it offered; another
// account has it removed.
TEST(AppDelegateLaunch, ARefusedSessionKeepsALeftMeetingForTheAccountThatRecordedIt) {
    struct Case {
        const char* name;
        const char* signsIn;
        bool offered;
    };
    for (const auto& c : {Case{"the same account", "user-a", true}, Case{"another account", "user-b", false}}) {
        SCOPED_TRACE(c.name);
        meetingtest::FakeDesktop desktop;  // outlives the manager
        DelegateFixture f;
        const auto journalFile = f.app.folder / "meeting-journal.jsonl";
        {
            MeetingJournal left(journalFile, [](const std::string&) {});
            left.begin({"Design review", {}, std::nullopt, std::chrono::system_clock::now(), "user-a", std::nullopt});
            left.segmentAdded({"Them", "hello there", 1});
        }
        MeetingManager* meetings = withJournal(f, desktop, journalFile);

        f.signedIn(true);
        f.service.script("POST", "/api/auth/refresh", {ScriptedAnswer::json(401, {{"error", "expired"}})});
        f.launch();
        f.settle();
        ASSERT_TRUE(f.delegate->authWindow()) << "the sign-in is asked for";
        EXPECT_FALSE(f.client->isLoggedIn());
        EXPECT_TRUE(std::filesystem::exists(journalFile)) << "a refused session is no sign-out";
        EXPECT_EQ(meetings->currentNote.get(), nullptr) << "offered to no one before the account is known";

        // The device sign-in stores the new token; the profile names the account.
        f.service.script(
            "GET", "/api/auth/session",
            {ScriptedAnswer::json(200, {{"user", {{"id", c.signsIn}, {"email", "someone@example.com"}}}})});
        f.client->setAuthToken("access-3");
        f.shell.authenticated();
        f.settle();
        EXPECT_EQ(meetings->currentNote.get() != nullptr, c.offered);
        EXPECT_EQ(meetings->phase.get(), c.offered ? MeetingPhase::complete : MeetingPhase::idle);
        EXPECT_EQ(std::filesystem::exists(journalFile), c.offered);
        EXPECT_EQ(f.client->accountId(), std::optional<std::string>(c.signsIn));
        f.delegate.reset();
    }
}

// A start that continues a session stored before sign-ins had identifiers
// gives it one, and offers it a meeting kept from before then, as such
// meetings were offered; the next start of the same session does not.
TEST(AppDelegateLaunch, AMeetingKeptBeforeSignInsHadIdentifiersGoesToTheFirstStartThatContinuesTheSession) {
    meetingtest::FakeDesktop desktop;  // outlives the managers
    DelegateFixture f;
    const auto journalFile = f.app.folder / "meeting-journal.jsonl";
    const auto leaveMeeting = [&journalFile] {
        MeetingJournal left(journalFile, [](const std::string&) {});
        left.begin({"Design review", {}, std::nullopt, std::chrono::system_clock::now(), std::nullopt, std::nullopt});
        left.segmentAdded({"Them", "hello there", 1});
    };
    f.signedIn(true);
    f.service.script("POST", "/api/auth/refresh", {refreshedSession(), refreshedSession()});
    f.service.script("GET", "/api/auth/session", {ScriptedAnswer::json(200, {{"user", {{"id", "user-a"}}}})});
    ASSERT_EQ(f.client->signInId(), std::nullopt);

    leaveMeeting();
    MeetingManager* meetings = withJournal(f, desktop, journalFile);
    f.launch();
    f.settle();
    const auto signIn = f.client->signInId();
    ASSERT_TRUE(signIn) << "the stored session got its identifier";
    ASSERT_NE(meetings->currentNote.get(), nullptr);
    EXPECT_EQ(meetings->currentNote.get()->title, "Design review");
    meetings->reset();
    f.settle();
    EXPECT_FALSE(std::filesystem::exists(journalFile));
    f.delegate.reset();

    leaveMeeting();
    meetings = withJournal(f, desktop, journalFile);
    f.launch();
    f.settle();
    EXPECT_EQ(f.client->signInId(), signIn);
    EXPECT_EQ(meetings->currentNote.get(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(journalFile)) << "kept, offered to no one";
    f.delegate.reset();
}
