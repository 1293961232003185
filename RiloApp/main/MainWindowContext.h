// What every page of the main window works with: the application state, the
// shared web-service client, the main thread's scheduler, the runner for web
// requests, the clipboard, the way to the desktop's privacy settings and to
// the default browser. The
// main window owns the defaults; tests hand in their own.
#pragma once

#include <functional>
#include <string>

#include "RiloApp/state/AppState.h"
#include "core/TaskRunner.h"
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/DesktopPermissions.h"
#include "platform/foundation/Scheduler.h"
#include "service/RiloAPIClient.h"

namespace rilo {

struct MainWindowContext {
    AppState& appState;
    RiloAPIClient& apiClient;
    platform::Scheduler& scheduler;
    TaskRunner& runner;
    platform::Clipboard& clipboard;
    std::function<void(platform::PrivacyPane)> openPrivacySettings;
    std::function<void(const std::string& url)> openURL;  // in the default browser
};

}  // namespace rilo
