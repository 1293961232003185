// The application object: it makes the desktop's services, the one
// application state (whose store must open), the tray and windows, and the
// one application delegate, and it owns the settings window, made on first
// use and bound to the same state. Destroying it takes everything down in
// the reverse order, workers joined.
#pragma once

#include <QPointer>
#include <QSettings>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "RiloApp/AppDelegate.h"
#include "RiloApp/DesktopServices.h"
#include "RiloApp/QtApplicationShell.h"
#include "RiloApp/SettingsFileDefaults.h"
#include "RiloApp/state/RiloAPIClientAdapter.h"
#include "platform/desktop/DesktopPermissions.h"

namespace rilo {

class RiloApp {
public:
    // Needs the QApplication and the shared web client's configuration.
    // Throws DatabaseRecoveryError when the store cannot be opened. A store
    // moved aside is announced before this returns. The desktop services'
    // own X connections open once the first window is shown; when the display
    // lacks what they need, `cannotStart` is told why and the event loop
    // ends with status 1.
    RiloApp(platform::Scheduler& scheduler, SettingsFile& settings,
            std::function<void(const std::string&)> cannotStart);
    ~RiloApp();
    RiloApp(const RiloApp&) = delete;
    RiloApp& operator=(const RiloApp&) = delete;

    // The delegate's launch flow; the event loop then takes over.
    void launch();
    // The settings command ("Preferences…", Ctrl+,).
    void showSettings();

    [[nodiscard]] AppDelegate& appDelegate() { return *delegate_; }

private:
    void openDisplayConnections();

    platform::Scheduler& scheduler_;
    SettingsFileDefaults defaults_;
    std::function<void(const std::string&)> cannotStart_;
    platform::QtAlertPresenter alerts_;
    std::unique_ptr<DesktopServices> desktop_;
    std::unique_ptr<RiloAPIClientAdapter> webService_;
    std::unique_ptr<AppState> appState_;
    std::unique_ptr<QtApplicationShell> shell_;
    std::unique_ptr<QWidget> settingsWindow_;
    std::unique_ptr<AppDelegate> delegate_;  // last: goes first, stopping its launch refresh
};

}  // namespace rilo
