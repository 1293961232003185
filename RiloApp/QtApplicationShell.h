// The application delegate's desktop on Qt: the tray icon with its context
// menu ("Preferences…", "Quit Wrenly"), and the sign-in, onboarding and main
// windows as top-level widgets. Ctrl+, in any of them opens the settings.
#pragma once

#include <QPointer>
#include <functional>

#include "RiloApp/ApplicationShell.h"
#include "platform/foundation/Scheduler.h"

class QWidget;

namespace platform {
class AlertPresenter;
}

namespace rilo {

class AppState;
class RiloAPIClient;

// Gives one of Wrenly's top-level windows the application's identity on the
// X display (before it is first shown).
void markAsOwn(QWidget& window);
// Moves `window` to the middle of the primary screen's free area.
void centreOnScreen(QWidget& window);

class QtApplicationShell final : public ApplicationShell {
public:
    struct Actions {
        std::function<void()> showPreferences;
        std::function<void()> quit;
        // Once, from the event loop, after the first window was shown.
        std::function<void()> firstWindowShown;
    };

    // Every reference must outlive the shell and the windows it makes.
    QtApplicationShell(RiloAPIClient& client, platform::Scheduler& scheduler, AppState& appState,
                       platform::AlertPresenter& alerts, Actions actions);

    [[nodiscard]] std::unique_ptr<StatusItem> makeStatusItem(std::function<void()> onClick) override;
    [[nodiscard]] std::unique_ptr<ShellWindow> makeAuthWindow(std::function<void()> onAuthenticated) override;
    [[nodiscard]] std::unique_ptr<ShellWindow> makeOnboardingWindow(std::function<void()> onComplete) override;
    [[nodiscard]] std::unique_ptr<ShellWindow> makeAppWindow() override;
    void activate() override;
    [[nodiscard]] std::unique_ptr<OverlayController> makeFloatingIndicator() override;
    [[nodiscard]] std::unique_ptr<OverlayController> makeMeetingPanel() override;

    // Lets Ctrl+, open the settings from `window`.
    void addSettingsShortcut(QWidget* window);

private:
    std::unique_ptr<ShellWindow> wrap(QWidget* window);
    void windowShown();

    RiloAPIClient& client_;
    platform::Scheduler& scheduler_;
    AppState& appState_;
    platform::AlertPresenter& alerts_;
    Actions actions_;
    std::shared_ptr<QPointer<QWidget>> lastFronted_ = std::make_shared<QPointer<QWidget>>();
};

}  // namespace rilo
