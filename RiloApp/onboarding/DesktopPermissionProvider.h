// The onboarding's permissions on this desktop: the microphone is granted
// when the default PulseAudio source opens, speech recognition when the
// recogniser's English model is installed, Accessibility when assistive
// technologies are on and synthesised keys can be posted, screen capture
// when the default output's monitor opens. Its prompt switches assistive
// technologies on over D-Bus; a refused permission opens the desktop's
// settings panel, or explains the way in a dialog where there is none.
#pragma once

#include <functional>

#include "RiloApp/onboarding/PermissionProvider.h"
#include "platform/desktop/DesktopPermissions.h"

namespace rilo {

class DesktopPermissionProvider final : public PermissionProvider {
public:
    using PaneOpener = std::function<bool(platform::PrivacyPane)>;

    // `alerts` shows the explaining dialogs and must outlive the provider;
    // `openPrivacyPane` starts a settings program (the desktop's by default).
    explicit DesktopPermissionProvider(platform::AlertPresenter& alerts, PaneOpener openPrivacyPane = nullptr);

    [[nodiscard]] bool isGranted(Permission permission) override;
    bool promptForAccessibility() override;
    void openSettings(Permission permission) override;

    // Whether the system audio can be captured: the default output's monitor opens.
    [[nodiscard]] static bool checkScreenRecording();
    [[nodiscard]] static platform::PrivacyPane paneFor(Permission permission);

private:
    platform::AlertPresenter& alerts_;
    PaneOpener openPrivacyPane_;
};

}  // namespace rilo
