// The launch flow, the windows' hand-overs, the model set-up and the tray
// symbol tables.
#include "RiloApp/AppDelegate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "core/DebugLog.h"
#include "service/SessionStore.h"

namespace rilo {

namespace {

const platform::Alert kScreenRecordingAlert{
    "Screen Recording Permission Required",
    "Wrenly needs Screen Recording access to capture the other person's audio during calls.\n\n"
    "Let Wrenly record your speakers' monitor in your desktop's Settings → Sound, then start recording again.",
    {"Open Settings", "Later"}};

// Shown when no sound settings program could be started.
const platform::Alert kScreenRecordingInstructions{
    "Screen Recording Permission Required",
    "Open your desktop's sound settings (or the PulseAudio volume control) and make sure the monitor of your "
    "speakers can be recorded, then start recording again.",
    {"OK"}};

AppDelegate::Dependencies& checked(AppDelegate::Dependencies& d) {
    if (!d.appState || !d.apiClient || !d.shell || !d.defaults || !d.workspace || !d.activations || !d.alerts ||
        !d.scheduler)
        throw std::invalid_argument("AppDelegate needs every service it is documented to take");
    if (!d.openPrivacyPane)
        d.openPrivacyPane = [](platform::PrivacyPane pane) { return platform::openPrivacyPane(pane); };
    if (!d.notifications) d.notifications = &platform::NotificationCenter::defaultCenter();
    if (!d.runner) d.runner = std::make_unique<ThreadTaskRunner>();
    if (!d.log) d.log = [](std::string_view line) { wrenlyLog(line); };
    return d;
}

std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One test of the idle table: a substring of the lower-cased identity, all
// of `contains` at once, or the whole identity ignoring case.
struct IdentityTest {
    std::vector<std::string_view> contains;
    std::string_view equals;
    [[nodiscard]] bool matches(const std::string& identity) const {
        if (!equals.empty()) return identity == lowercased(std::string(equals));
        return std::all_of(contains.begin(), contains.end(),
                           [&](std::string_view part) { return identity.find(part) != std::string::npos; });
    }
};

struct IdleRow {
    std::vector<IdentityTest> tests;
    const char* symbol;
};

IdentityTest has(std::string_view part) {
    return {{part}, {}};
}
IdentityTest hasBoth(std::string_view first, std::string_view second) {
    return {{first, second}, {}};
}
IdentityTest is(std::string_view identity) {
    return {{}, identity};
}

const std::vector<IdleRow>& idleRows() {
    static const std::vector<IdleRow> rows = {
        {{has("zoom"), hasBoth("meet", "google"), hasBoth("teams", "microsoft"), has("webex"), has("facetime"),
          has("whereby"), has("loom")},
         "video.circle"},
        {{is("com.apple.mail"), has("outlook"), hasBoth("spark", "readdle"), has("airmail"), has("mimestream"),
          has("gmail")},
         "envelope.circle"},
        {{has("slack"), has("discord")}, "bubble.left.and.bubble.right"},
        {{is("com.apple.messages"), has("telegram"), has("whatsapp"), has("signal")}, "message.circle"},
        {{has("linear")}, "bubble.left.and.bubble.right"},
        {{has("safari")}, "safari"},
        {{has("chrome"), has("firefox"), has("arc"), has("brave"), has("edge")}, "globe.desk"},
        {{is("com.apple.iWork.Pages"), has("word")}, "doc.circle"},
        {{has("notion"), has("obsidian"), has("bear"), has("craft")}, "note.text"},
        {{has("xcode"), has("cursor"), has("vscode"), has("vscodium"), has("jetbrains"), has("intellij")},
         "chevron.left.forwardslash.chevron.right"},
        {{is("com.apple.terminal"), has("iterm"), has("warp")}, "terminal.fill"},
    };
    return rows;
}

}  // namespace

AppDelegate::AppDelegate(Dependencies dependencies)
    : appState_(*checked(dependencies).appState),
      apiClient_(*dependencies.apiClient),
      shell_(*dependencies.shell),
      defaults_(*dependencies.defaults),
      workspace_(*dependencies.workspace),
      activations_(*dependencies.activations),
      alerts_(*dependencies.alerts),
      scheduler_(*dependencies.scheduler),
      openPrivacyPane_(std::move(dependencies.openPrivacyPane)),
      notifications_(*dependencies.notifications),
      log_(std::move(dependencies.log)),
      autostart_(dependencies.autostart ? std::move(*dependencies.autostart) : AutostartEntry::forThisProcess()),
      runner_(std::move(dependencies.runner)) {}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    // The launch refresh may still wait for the service; it is told to stop
    // and joined before the windows and the client's users go away.
    runner_.reset();
}

void AppDelegate::postToMain(std::function<void()> work) {
    scheduler_.post([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
        if (auto flag = alive.lock(); flag && *flag) work();
    });
}

// --- Launch ------------------------------------------------------------------

void AppDelegate::applicationWillFinishLaunching() {
    log_("[Wrenly] applicationWillFinishLaunching");
    if (apiClient_.isLoggedIn()) {
        // The answer decides the first window; until then only the tray item
        // shows, so it comes first.
        makeStatusItem();
        runner_->run([this, alive = std::weak_ptr<bool>(alive_)](std::stop_token stop) {
            const auto outcome = apiClient_.refreshSession(stop);
            if (stop.stop_requested() || alive.expired()) return;
            postToMain([this, outcome] { finishLaunchRefresh(outcome); });
        });
    } else {
        // The window is what the user waits for; the tray item follows it.
        log_("[Wrenly] isLoggedIn=false → showing auth");
        showAuth();
        makeStatusItem();
    }
    observeApplicationNotifications();
}

void AppDelegate::applicationDidFinishLaunching() {
    log_("[Wrenly] applicationDidFinishLaunching");
}

void AppDelegate::finishLaunchRefresh(RiloAPIClient::RefreshOutcome outcome) {
    using Outcome = RiloAPIClient::RefreshOutcome;
    switch (outcome) {
        case Outcome::refreshed:
            log_("[Wrenly] Token refresh succeeded — session is valid, expiresAt=" +
                 expiryText(apiClient_.tokenExpiresAt()));
            continueWithSession();
            break;
        case Outcome::refused:
            log_("[Wrenly] Token refresh failed — forcing re-auth");
            // Not the user's sign-out: a meeting the account left here waits for it to sign in again.
            apiClient_.endSession();
            showAuth();
            break;
        case Outcome::noAnswer:
            // Offline at start says nothing about the session: keep it, and
            // let the timer (or the next request's 401) try again.
            log_("[Wrenly] Token refresh got no answer — keeping the stored session");
            continueWithSession();
            break;
    }
}

void AppDelegate::continueWithSession() {
    apiClient_.startRefreshTimer();
    identifyAccount(/*continuesStoredSession=*/true);
    if (defaults_.boolForKey(onboardingCompletedKey))
        setupModels();
    else
        showOnboarding();
}

void AppDelegate::observeApplicationNotifications() {
    applicationObservers_.push_back(notifications_.addObserver(
        wrenlyRequiresAuth, [this](const platform::Notification&) { postToMain([this] { bringUpSignIn(); }); }));
    applicationObservers_.push_back(notifications_.addObserver(
        wrenlyScreenRecordingDenied,
        [this](const platform::Notification&) { postToMain([this] { explainScreenRecording(); }); }));
}

void AppDelegate::bringUpSignIn() {
    if (authWindow_) {
        authWindow_->makeKeyAndOrderFront();
        shell_.activate();
        return;
    }
    showAuth();
}

void AppDelegate::explainScreenRecording() {
    if (alerts_.run(kScreenRecordingAlert) == 0 && !openPrivacyPane_(platform::PrivacyPane::screenRecording))
        alerts_.run(kScreenRecordingInstructions);
}

// --- Windows -------------------------------------------------------------------

void AppDelegate::showAuth() {
    auto window = shell_.makeAuthWindow([this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto flag = alive.lock(); flag && *flag) completeAuth();
    });
    window->makeKeyAndOrderFront();
    authWindow_ = std::move(window);
    shell_.activate();
}

void AppDelegate::showOnboarding() {
    auto window = shell_.makeOnboardingWindow([this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto flag = alive.lock(); flag && *flag) completeOnboarding();
    });
    window->makeKeyAndOrderFront();
    onboardingWindow_ = std::move(window);
    shell_.activate();
}

void AppDelegate::completeAuth() {
    if (authWindow_) {
        authWindow_->orderOut();
        // The window's own completion is running: let it return before the window goes.
        scheduler_.post([window = std::shared_ptr<ShellWindow>(std::move(authWindow_))] {});
    }
    identifyAccount(/*continuesStoredSession=*/false);
    if (defaults_.boolForKey(onboardingCompletedKey))
        setupModels();
    else
        showOnboarding();
}

void AppDelegate::identifyAccount(bool continuesStoredSession) {
    const bool madeSignIn = apiClient_.ensureSignInId();
    SignInIdentity identity{apiClient_.accountId(), apiClient_.signInId(), continuesStoredSession && madeSignIn};
    appState_.meetingManager().accountIdentified(identity);
    if (identity.account) return;
    // The sign-in did not name the account (or the session is older than
    // that): the profile does. Without an answer it stays unknown.
    runner_->run([this, identity, alive = std::weak_ptr<bool>(alive_)](std::stop_token stop) {
        std::optional<std::string> account;
        std::string failure;
        try {
            if (auto profile = apiClient_.getProfile(stop); !profile.userId.empty()) account = profile.userId;
        } catch (const std::exception& error) {
            failure = error.what();
        }
        if (stop.stop_requested() || alive.expired()) return;
        postToMain([this, identity, account, failure]() mutable {
            if (!account) {
                log_("[Wrenly] The signed-in account could not be identified: " + failure);
                return;
            }
            identity.account = account;
            appState_.meetingManager().accountIdentified(identity);
        });
    });
}

void AppDelegate::completeOnboarding() {
    defaults_.setBool(onboardingCompletedKey, true);
    if (onboardingWindow_) {
        onboardingWindow_->orderOut();
        scheduler_.post([window = std::shared_ptr<ShellWindow>(std::move(onboardingWindow_))] {});
    }
    if (!statusItem_) statusItem_ = shell_.makeStatusItem([this] { toggleAppWindow(); });
    configureStatusButton();
    setupModels();
}

void AppDelegate::toggleAppWindow() {
    if (appWindow_ && appWindow_->isVisible()) {
        appWindow_->orderOut();
        return;
    }
    showAppWindow();
}

void AppDelegate::showAppWindow() {
    if (!appWindow_) {
        appWindow_ = shell_.makeAppWindow();
        appWindow_->setShownInTaskbar(appState_.settings.get().showInDock);
    }
    appWindow_->makeKeyAndOrderFront();
    shell_.activate();
}

void AppDelegate::showFrontWindow() {
    // The window the user still has a step to take in comes first.
    for (ShellWindow* window : {authWindow_.get(), onboardingWindow_.get()}) {
        if (window) {
            window->makeKeyAndOrderFront();
            shell_.activate();
            return;
        }
    }
    showAppWindow();
}

// --- Model set-up ----------------------------------------------------------------

void AppDelegate::setupModels() {
    log_("[Wrenly] setupModels()");
    showAppWindow();
    appState_.initialize([this, alive = std::weak_ptr<bool>(alive_)] {
        if (auto flag = alive.lock(); !flag || !*flag) return;
        if (!floatingIndicatorMade_) {
            floatingIndicator_ = shell_.makeFloatingIndicator();
            floatingIndicatorMade_ = true;
        }
        // The panel needs the live-assist service that initialize() made.
        if (!meetingPanelMade_) {
            meetingPanelController_ = shell_.makeMeetingPanel();
            meetingPanelMade_ = true;
        }
        observeDictationState();
        log_("[Wrenly] App fully initialized — floating indicator + meeting panel active");
    });
    // initialize() has read the stored settings by now.
    followSettingsSwitches();
}

// --- Switches that act on the desktop -----------------------------------------------

void AppDelegate::followSettingsSwitches() {
    // A second set-up (after signing in again) follows them afresh.
    settingsObserver_ =
        appState_.settings.subscribe([this](const AppSettings& settings) { applySettingsSwitches(settings); });
    nextMeetingObservers_ =
        appState_.meetingManager().observeChanges([this] { postToMain([this] { refreshTrayToolTip(); }); });
}

void AppDelegate::applySettingsSwitches(const AppSettings& settings) {
    try {
        autostart_.apply(settings.launchAtLogin);
    } catch (const std::exception& failure) {
        log_(std::string("[Wrenly] Launch at Login: could not update the autostart entry: ") + failure.what());
    }
    if (appWindow_) appWindow_->setShownInTaskbar(settings.showInDock);
    refreshTrayToolTip();
}

void AppDelegate::refreshTrayToolTip() {
    if (!statusItem_) return;
    std::optional<CalendarEvent> next;
    if (appState_.settings.get().showUpcomingInMenuBar) next = appState_.meetingManager().nextEvent();
    std::string text = trayToolTip(next);
    // The meeting manager reports every level change: most leave the text as it is.
    if (text == trayToolTip_) return;
    statusItem_->setToolTip(text);
    trayToolTip_ = std::move(text);
}

std::string AppDelegate::trayToolTip(const std::optional<CalendarEvent>& nextMeeting) {
    if (!nextMeeting) return "Wrenly";
    const std::time_t start = std::chrono::system_clock::to_time_t(nextMeeting->startDate);
    std::tm local{};
    localtime_r(&start, &local);
    char clock[8] = {};
    std::strftime(clock, sizeof clock, "%H:%M", &local);
    return "Wrenly\nNext: " + nextMeeting->title + " at " + clock;
}

// --- Tray symbol -------------------------------------------------------------------

void AppDelegate::makeStatusItem() {
    statusItem_ = shell_.makeStatusItem([this] { toggleAppWindow(); });
    configureStatusButton();
}

void AppDelegate::configureStatusButton() {
    setStatusSymbol("mic.circle");
    trayToolTip_.reset();  // a new tray item starts with its own text
    refreshTrayToolTip();
}

void AppDelegate::setStatusSymbol(const std::string& name) {
    if (statusItem_) statusItem_->setSymbol(name);
}

void AppDelegate::observeDictationState() {
    // A second set-up (after signing in again) installs them afresh.
    statusObservers_.clear();
    statusObservers_.push_back(
        notifications_.addObserver(riloDictationStateChanged, [this](const platform::Notification& notification) {
            const auto state = notification.userInfo.find("state");
            if (state == notification.userInfo.end()) return;
            postToMain([this, text = state->second] { updateStatusIcon(text); });
        }));
    statusObservers_.push_back(
        activations_.observe([this](const std::optional<platform::RunningApplication>& application) {
            postToMain([this, application] {
                // A phase's symbol stays until the phase changes.
                if (appState_.phase.get() == AppState::Phase::idle) updateIdleIcon(application);
            });
        }));
}

void AppDelegate::updateStatusIcon(const std::string& state) {
    if (!statusItem_) return;
    if (auto symbol = phaseSymbol(state)) {
        setStatusSymbol(*symbol);
        return;
    }
    updateIdleIcon(workspace_.frontmostApplication());
}

void AppDelegate::updateIdleIcon(const std::optional<platform::RunningApplication>& application) {
    setStatusSymbol(idleIconSymbol(application));
}

std::string AppDelegate::idleIconSymbol(const std::optional<platform::RunningApplication>& application) {
    if (!application || !application->bundleIdentifier) return "mic.circle";
    const std::string identity = lowercased(*application->bundleIdentifier);
    for (const auto& row : idleRows()) {
        if (std::any_of(row.tests.begin(), row.tests.end(),
                        [&](const IdentityTest& test) { return test.matches(identity); }))
            return row.symbol;
    }
    return "mic.circle";
}

std::optional<std::string> AppDelegate::phaseSymbol(std::string_view state) {
    static const std::array<std::pair<std::string_view, const char*>, 13> symbols{{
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
    }};
    for (const auto& [phase, symbol] : symbols)
        if (phase == state) return std::string(symbol);
    return std::nullopt;
}

}  // namespace rilo
