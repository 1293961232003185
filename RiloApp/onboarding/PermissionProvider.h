// The four permissions the onboarding asks for, as this desktop answers them:
// the microphone (the default PulseAudio source opens), speech recognition
// (the recogniser's English model is installed), Accessibility (assistive
// technologies are on and synthesised keys can be posted) and screen capture
// (the default output's monitor opens). DesktopPermissionProvider is the real
// one; tests hand the onboarding a fake.
#pragma once

#include <array>

namespace rilo {

enum class Permission { microphone, speechRecognition, accessibility, screenRecording };

// In the order they are read and applied.
inline constexpr std::array allPermissions{Permission::microphone, Permission::speechRecognition,
                                           Permission::accessibility, Permission::screenRecording};

class PermissionProvider {
public:
    virtual ~PermissionProvider() = default;

    // Whether `permission` is granted now, asking nobody. Blocks: the checks
    // open audio streams and talk to D-Bus, so callers keep them off the main
    // thread.
    [[nodiscard]] virtual bool isGranted(Permission permission) = 0;
    // The Accessibility prompt: switches assistive technologies on and says
    // whether the process is trusted afterwards. Blocks like isGranted.
    virtual bool promptForAccessibility() = 0;
    // Opens the desktop's settings for `permission`, or explains the way there
    // in a dialog where nothing can be opened. Main thread only.
    virtual void openSettings(Permission permission) = 0;
};

}  // namespace rilo
