// The desktop's applications: the one in front (whose focused field receives
// dictated text and whose identity chooses the writing context), the ones
// running (for meeting detection) with the titles of their windows, and
// bringing one back to the front. The
// identity stands for a bundle identifier: the GTK application id or the
// desktop-file id, else the lower-cased window class, else the executable.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

struct RunningApplication {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    int processIdentifier = 0;
    unsigned long window = 0;   // a top-level window of it, 0 when unknown
    bool isTerminated = false;  // its process no longer exists, though a window of it is still listed
    bool operator==(const RunningApplication&) const = default;
};

class Workspace {
public:
    virtual ~Workspace() = default;
    [[nodiscard]] virtual std::optional<RunningApplication> frontmostApplication() = 0;
    // One entry per process that shows a window, in stacking-list order.
    [[nodiscard]] virtual std::vector<RunningApplication> runningApplications() = 0;
    // Asks the window manager to bring the application's window forward.
    virtual bool activate(const RunningApplication& application) = 0;
    // The non-empty titles of the application's windows, in stacking-list
    // order; empty when they cannot be read.
    [[nodiscard]] virtual std::vector<std::string> windowTitles(const RunningApplication& application) {
        (void)application;
        return {};
    }
};

// What a window and its process say about the application behind them.
struct WindowIdentity {
    std::optional<std::string> gtkApplicationId;
    std::optional<std::string> desktopFileId;  // without ".desktop"
    std::optional<std::string> wmClassInstance;
    std::optional<std::string> wmClassName;
    std::optional<std::string> executableName;
};

[[nodiscard]] std::optional<std::string> applicationIdentity(const WindowIdentity& identity);
// The name shown to the user: the window class as written, else the executable.
[[nodiscard]] std::optional<std::string> applicationName(const WindowIdentity& identity);

// The desktop-file id from a process environment block ("NAME=value\0..."),
// as launchers leave it behind.
[[nodiscard]] std::optional<std::string> desktopFileIdFromEnvironment(const std::string& environment);

}  // namespace platform
