// Permission states and the alerts that explain them.
#include "accessibility/PermissionChecker.h"

#include "core/DesktopPlaces.h"

namespace rilo {

namespace {

const platform::Alert kAccessibilityAlert{
    "Accessibility Permission Required",
    "Wrenly needs Accessibility permission to:\n• Register global hotkeys\n• Inject text into other "
    "applications\n\nPlease switch on assistive technologies in " +
        std::string(desktop_places::accessibilitySettings) + ".",
    {"Open Settings", "Later"}};

const platform::Alert kMicrophoneAlert{
    "Microphone Permission Required", "Wrenly needs microphone access to record your voice for dictation.", {"OK"}};

// Shown when this desktop has no settings panel that can be opened for it.
const platform::Alert kAccessibilityInstructions{
    "Turn On Assistive Technologies",
    "Open your desktop's accessibility settings and switch on assistive technologies (on GNOME: Settings → "
    "Accessibility; elsewhere: gsettings set org.gnome.desktop.interface toolkit-accessibility true), then "
    "return to Wrenly.",
    {"OK"}};

const platform::Alert kMicrophoneInstructions{
    "Check Your Microphone",
    "Open your desktop's sound settings (on GNOME: Settings → Sound; elsewhere: PulseAudio Volume Control), make "
    "sure an input device is connected, selected and not muted, then return to Wrenly.",
    {"OK"}};

const platform::Alert kScreenRecordingInstructions{
    "Check Your Sound Output",
    "Open your desktop's sound settings (on GNOME: Settings → Sound; elsewhere: PulseAudio Volume Control) and "
    "make sure an output device is selected, then return to Wrenly.",
    {"OK"}};

const platform::Alert kSpeechRecognitionInstructions{
    "Install the Speech Model",
    "Wrenly recognises speech on this computer with the English model of PocketSphinx. Install the package "
    "pocketsphinx-en-us with your desktop's software tool (or: sudo apt install pocketsphinx-en-us), then return "
    "to Wrenly.",
    {"OK"}};

const platform::Alert& instructionsFor(platform::PrivacyPane pane) {
    switch (pane) {
        case platform::PrivacyPane::accessibility: return kAccessibilityInstructions;
        case platform::PrivacyPane::microphone: return kMicrophoneInstructions;
        case platform::PrivacyPane::screenRecording: return kScreenRecordingInstructions;
        case platform::PrivacyPane::speechRecognition: return kSpeechRecognitionInstructions;
    }
    return kAccessibilityInstructions;
}

}  // namespace

std::map<std::string, bool> PermissionChecker::checkAllPermissions() {
    return checkAllPermissions([] { return platform::accessibilityTrusted(); },
                               [] { return platform::microphoneAvailable(); });
}

std::map<std::string, bool> PermissionChecker::checkAllPermissions(const std::function<bool()>& accessibilityTrusted,
                                                                   const std::function<bool()>& microphoneAvailable) {
    return {{"accessibility", accessibilityTrusted()}, {"microphone", microphoneAvailable()}};
}

void PermissionChecker::showPermissionAlert(const std::string& key) {
    if (key != "accessibility" && key != "microphone") return;
    platform::QtAlertPresenter alerts;
    showPermissionAlert(key, alerts, [](platform::PrivacyPane pane) { return platform::openPrivacyPane(pane); });
}

void PermissionChecker::showPermissionAlert(const std::string& key, platform::AlertPresenter& alerts,
                                            const std::function<bool(platform::PrivacyPane)>& openPrivacyPane) {
    if (key == "accessibility") {
        if (alerts.run(kAccessibilityAlert) == 0)
            openPrivacySettings(platform::PrivacyPane::accessibility, alerts, openPrivacyPane);
    } else if (key == "microphone") {
        alerts.run(kMicrophoneAlert);
    }
}

void PermissionChecker::openPrivacySettings(platform::PrivacyPane pane) {
    platform::QtAlertPresenter alerts;
    openPrivacySettings(pane, alerts, [](platform::PrivacyPane p) { return platform::openPrivacyPane(p); });
}

void PermissionChecker::openPrivacySettings(platform::PrivacyPane pane, platform::AlertPresenter& alerts,
                                            const std::function<bool(platform::PrivacyPane)>& openPrivacyPane) {
    if (!openPrivacyPane(pane)) alerts.run(instructionsFor(pane));
}

}  // namespace rilo
