// The two permissions dictation needs, in one place: assistive access (global
// hot keys and text insertion) and the microphone. Reads both states without
// asking, and explains a missing one in a modal alert that can open the
// desktop's settings. The overloads taking services exist so the logic can
// run without a desktop.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/desktop/DesktopPermissions.h"

namespace rilo {

struct PermissionChecker {
    // {"accessibility": trusted, "microphone": the default source opens}; never prompts.
    static std::map<std::string, bool> checkAllPermissions();
    static std::map<std::string, bool> checkAllPermissions(const std::function<bool()>& accessibilityTrusted,
                                                           const std::function<bool()>& microphoneAvailable);

    // Shows the alert for "accessibility" or "microphone" modally on the main
    // thread and returns when it is dismissed; any other key shows nothing.
    static void showPermissionAlert(const std::string& key);
    static void showPermissionAlert(const std::string& key, platform::AlertPresenter& alerts,
                                    const std::function<bool(platform::PrivacyPane)>& openPrivacyPane);

    // Opens the desktop's settings panel for `pane`; where this desktop has
    // none, explains the way there in a modal alert instead.
    static void openPrivacySettings(platform::PrivacyPane pane);
    static void openPrivacySettings(platform::PrivacyPane pane, platform::AlertPresenter& alerts,
                                    const std::function<bool(platform::PrivacyPane)>& openPrivacyPane);
};

}  // namespace rilo
