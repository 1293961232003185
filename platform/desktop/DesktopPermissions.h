// What the desktop's permissions mean on this system, and the way to its
// settings. Assistive access is trusted when the accessibility bus is switched
// on and synthesised keys can be posted; the microphone is granted when the
// default PulseAudio source opens, screen and system-audio recording when the
// default output's monitor opens. Settings panels are started with a fixed
// argument vector, never through a shell.
#pragma once

#include <string>
#include <vector>

namespace platform {

[[nodiscard]] bool accessibilityTrusted();
[[nodiscard]] bool microphoneAvailable();
[[nodiscard]] bool screenRecordingAvailable();

enum class PrivacyPane { accessibility, microphone, screenRecording, speechRecognition };

// A settings program and its arguments (the program's path first).
using SettingsCommand = std::vector<std::string>;

// The settings programs known to open `pane`, in the order they are tried.
[[nodiscard]] std::vector<SettingsCommand> settingsCommandsFor(PrivacyPane pane);
// Starts the first command whose program exists and is executable; false
// when none could be started (the caller then explains the way by hand).
bool openFirstSettingsCommand(const std::vector<SettingsCommand>& commands);
inline bool openPrivacyPane(PrivacyPane pane) {
    return openFirstSettingsCommand(settingsCommandsFor(pane));
}

// A modal question with buttons; the answer is the index of the button chosen
// (0 for the first), or -1 when the alert was closed without one.
struct Alert {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
};

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    virtual int run(const Alert& alert) = 0;
};

// Shows alerts as Qt message boxes; needs a running QApplication.
class QtAlertPresenter final : public AlertPresenter {
public:
    int run(const Alert& alert) override;
};

}  // namespace platform
