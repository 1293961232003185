// Permission checks over PulseAudio, the speech model and AT-SPI.
#include "RiloApp/onboarding/DesktopPermissionProvider.h"

#include "accessibility/PermissionChecker.h"
#include "platform/desktop/AtspiAccessibility.h"
#include "platform/speech/PocketSphinxRecognizer.h"

namespace rilo {

DesktopPermissionProvider::DesktopPermissionProvider(platform::AlertPresenter& alerts, PaneOpener openPrivacyPane)
    : alerts_(alerts),
      openPrivacyPane_(openPrivacyPane ? std::move(openPrivacyPane) : PaneOpener([](platform::PrivacyPane pane) {
          return platform::openPrivacyPane(pane);
      })) {}

bool DesktopPermissionProvider::isGranted(Permission permission) {
    switch (permission) {
        case Permission::microphone: return platform::microphoneAvailable();
        case Permission::speechRecognition: return platform::PocketSphinxRecognizer::isModelInstalled();
        case Permission::accessibility: return platform::accessibilityTrusted();
        case Permission::screenRecording: return checkScreenRecording();
    }
    return false;
}

bool DesktopPermissionProvider::promptForAccessibility() {
    if (!platform::accessibilityBusEnabled()) platform::setAccessibilityBusEnabled(true);
    return platform::accessibilityTrusted();
}

void DesktopPermissionProvider::openSettings(Permission permission) {
    PermissionChecker::openPrivacySettings(paneFor(permission), alerts_, openPrivacyPane_);
}

bool DesktopPermissionProvider::checkScreenRecording() {
    return platform::screenRecordingAvailable();
}

platform::PrivacyPane DesktopPermissionProvider::paneFor(Permission permission) {
    switch (permission) {
        case Permission::microphone: return platform::PrivacyPane::microphone;
        case Permission::speechRecognition: return platform::PrivacyPane::speechRecognition;
        case Permission::accessibility: return platform::PrivacyPane::accessibility;
        case Permission::screenRecording: return platform::PrivacyPane::screenRecording;
    }
    return platform::PrivacyPane::accessibility;
}

}  // namespace rilo
