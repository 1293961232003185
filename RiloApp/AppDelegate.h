// The application's delegate: it decides at launch between the sign-in
// window, the onboarding window and the main window (refreshing a stored
// session first), keeps the tray item's symbol in step with the dictation
// phase and with the application in front, runs the application state's
// set-up once the user is signed in and onboarded, and answers the requests to
// sign in again and the refusal of screen recording. Once the stored settings
// are loaded it keeps three switches true to their labels: the autostart
// entry, the main window's taskbar entry and the next meeting in the tray
// item's tooltip. It holds no Qt: windows,
// tray item and overlays come from the shell it is given, so tests drive it
// with stand-ins and virtual time. Everything runs on the main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RiloApp/ApplicationShell.h"
#include "RiloApp/AutostartEntry.h"
#include "RiloApp/UserDefaults.h"
#include "RiloApp/state/AppState.h"
#include "core/TaskRunner.h"
#include "meeting/MeetingNotifications.h"
#include "platform/desktop/ActivationWatcher.h"
#include "platform/desktop/DesktopPermissions.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Scheduler.h"
#include "service/RiloAPIClient.h"

namespace rilo {

class AppDelegate {
public:
    static constexpr const char* onboardingCompletedKey = "wrenly.onboarding.completed";

    // Everything but the runner, the notification center and the log must
    // outlive the delegate.
    struct Dependencies {
        AppState* appState = nullptr;
        RiloAPIClient* apiClient = nullptr;
        ApplicationShell* shell = nullptr;
        UserDefaults* defaults = nullptr;
        platform::Workspace* workspace = nullptr;
        platform::ActivationWatcher* activations = nullptr;
        platform::AlertPresenter* alerts = nullptr;
        platform::Scheduler* scheduler = nullptr;
        std::function<bool(platform::PrivacyPane)> openPrivacyPane;  // platform::openPrivacyPane when empty
        platform::NotificationCenter* notifications = nullptr;       // the default center when empty
        std::unique_ptr<TaskRunner> runner;                          // ThreadTaskRunner when empty
        std::function<void(std::string_view)> log;                   // wrenlyLog when empty
        std::optional<AutostartEntry> autostart;                     // AutostartEntry::forThisProcess() when empty
    };

    // Throws std::invalid_argument when a required service is missing.
    explicit AppDelegate(Dependencies dependencies);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // The launch flow: the sign-in window at once, then the tray item; with a
    // stored session the tray item, then onboarding, sign-in or the main
    // window once the session's refresh answers.
    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();

    void showAuth();
    void showOnboarding();
    void completeAuth();
    void completeOnboarding();
    // The tray item's click: hides a visible main window, shows it otherwise.
    void toggleAppWindow();
    void showAppWindow();
    // Another start of Wrenly asks for this one: the sign-in or onboarding
    // window when one is open, otherwise the main window, shown in front.
    void showFrontWindow();
    // Shows the main window and runs the state's set-up, then the overlays.
    void setupModels();

    void updateStatusIcon(const std::string& state);
    void updateIdleIcon(const std::optional<platform::RunningApplication>& application);
    // The tray symbol for the kind of application in front.
    [[nodiscard]] static std::string idleIconSymbol(const std::optional<platform::RunningApplication>& application);
    // The tray symbol of a phase's raw value; none for "idle" and unknown texts.
    [[nodiscard]] static std::optional<std::string> phaseSymbol(std::string_view state);
    // The tray item's tooltip: "Wrenly", and below it the next meeting and its
    // local start time when there is one to show.
    [[nodiscard]] static std::string trayToolTip(const std::optional<CalendarEvent>& nextMeeting);

    [[nodiscard]] AppState& appState() { return appState_; }
    [[nodiscard]] ShellWindow* appWindow() { return appWindow_.get(); }
    [[nodiscard]] ShellWindow* authWindow() { return authWindow_.get(); }
    [[nodiscard]] ShellWindow* onboardingWindow() { return onboardingWindow_.get(); }

private:
    void makeStatusItem();
    void configureStatusButton();
    void finishLaunchRefresh(RiloAPIClient::RefreshOutcome outcome);
    void continueWithSession();
    // Tells the meeting manager which account is signed in, asking the
    // service when the session does not say.
    // Tells the meeting journal who is signed in: at once as far as the
    // session knows, and again once the profile names the account.
    void identifyAccount(bool continuesStoredSession);
    void observeApplicationNotifications();
    void observeDictationState();
    void bringUpSignIn();
    void explainScreenRecording();
    void setStatusSymbol(const std::string& name);
    void followSettingsSwitches();
    void applySettingsSwitches(const AppSettings& settings);
    void refreshTrayToolTip();
    // Runs `work` on the main thread soon, unless the delegate has gone.
    void postToMain(std::function<void()> work);

    AppState& appState_;
    RiloAPIClient& apiClient_;
    ApplicationShell& shell_;
    UserDefaults& defaults_;
    platform::Workspace& workspace_;
    platform::ActivationWatcher& activations_;
    platform::AlertPresenter& alerts_;
    platform::Scheduler& scheduler_;
    std::function<bool(platform::PrivacyPane)> openPrivacyPane_;
    platform::NotificationCenter& notifications_;
    std::function<void(std::string_view)> log_;
    AutostartEntry autostart_;

    std::unique_ptr<StatusItem> statusItem_;
    std::unique_ptr<ShellWindow> appWindow_;
    std::unique_ptr<ShellWindow> authWindow_;
    std::unique_ptr<ShellWindow> onboardingWindow_;
    std::unique_ptr<OverlayController> floatingIndicator_;
    std::unique_ptr<OverlayController> meetingPanelController_;
    bool floatingIndicatorMade_ = false;
    bool meetingPanelMade_ = false;

    std::vector<platform::Subscription> applicationObservers_;
    std::vector<platform::Subscription> statusObservers_;
    platform::Subscription settingsObserver_;
    std::vector<platform::Subscription> nextMeetingObservers_;
    std::optional<std::string> trayToolTip_;  // the text last given to the tray item
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<TaskRunner> runner_;  // last: its jobs are stopped and joined first
};

}  // namespace rilo
