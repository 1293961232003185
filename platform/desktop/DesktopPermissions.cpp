// Permission probes over PulseAudio and AT-SPI, and the settings panels.
#include "platform/desktop/DesktopPermissions.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/XKeySynthesizer.h"
#include "platform/foundation/ChildEnvironment.h"

namespace platform {

namespace {

struct SimpleStreamCloser {
    void operator()(pa_simple* stream) const noexcept { pa_simple_free(stream); }
};

bool recordingOpens(const char* device) {
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, 16000, 1};
    int error = 0;
    std::unique_ptr<pa_simple, SimpleStreamCloser> stream(pa_simple_new(
        nullptr, "Wrenly", PA_STREAM_RECORD, device, "permission check", &sampleFormat, nullptr, nullptr, &error));
    return stream != nullptr;
}

}  // namespace

bool accessibilityTrusted() {
    return accessibilityBusEnabled() && xtestUsable();
}

bool microphoneAvailable() {
    return recordingOpens(nullptr);
}

bool screenRecordingAvailable() {
    return recordingOpens("@DEFAULT_MONITOR@");
}

std::vector<SettingsCommand> settingsCommandsFor(PrivacyPane pane) {
    switch (pane) {
        case PrivacyPane::accessibility:
            return {{"/usr/bin/gnome-control-center", "universal-access"},
                    {"/usr/bin/systemsettings", "kcm_access"},
                    {"/usr/bin/xfce4-accessibility-settings"}};
        case PrivacyPane::microphone:
            return {{"/usr/bin/gnome-control-center", "microphone"},
                    {"/usr/bin/systemsettings", "kcm_pulseaudio"},
                    {"/usr/bin/pavucontrol", "--tab=4"}};
        case PrivacyPane::screenRecording:
            return {{"/usr/bin/gnome-control-center", "sound"},
                    {"/usr/bin/systemsettings", "kcm_pulseaudio"},
                    {"/usr/bin/pavucontrol", "--tab=2"}};
        // The recogniser's model is a package; no settings panel installs it.
        case PrivacyPane::speechRecognition: return {};
    }
    return {};
}

bool openFirstSettingsCommand(const std::vector<SettingsCommand>& commands) {
    for (const auto& command : commands) {
        if (command.empty() || access(command.front().c_str(), X_OK) != 0) continue;
        std::vector<std::string> arguments = command;
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The user's environment, not the one Wrenly set up for itself.
        const ChildEnvironment environment;
        pid_t child = 0;
        if (posix_spawn(&child, arguments.front().c_str(), nullptr, nullptr, argv.data(), environment.envp()) != 0)
            continue;
        // The panel lives on its own; someone still has to collect its exit.
        std::thread([child] {
            int status = 0;
            waitpid(child, &status, 0);
        }).detach();
        return true;
    }
    return false;
}

}  // namespace platform
