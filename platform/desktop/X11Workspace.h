// The workspace of an X11 session, read from the window manager's EWMH
// properties (_NET_ACTIVE_WINDOW, _NET_CLIENT_LIST, _NET_WM_PID), the windows'
// own properties (class, application id, _NET_WM_NAME or WM_NAME) and /proc.
// The window list and what each listed window says of its application are
// kept until the server tells of a change to them; the window in front, the
// titles and what /proc says are read at every call. Calls are serialised.
#pragma once

#include <memory>
#include <string>

#include "platform/desktop/Workspace.h"

namespace platform {

class X11Workspace final : public Workspace {
public:
    // Throws DesktopError without an X display; every call throws it once
    // the connection to the display is lost.
    explicit X11Workspace(const char* displayName = nullptr);
    ~X11Workspace() override;

    [[nodiscard]] std::optional<RunningApplication> frontmostApplication() override;
    [[nodiscard]] std::vector<RunningApplication> runningApplications() override;
    bool activate(const RunningApplication& application) override;
    // The titles of every listed window of the application's process (of its
    // own window when the process is unknown). A title that is not valid
    // UTF-8, or of a window that went away meanwhile, is left out.
    [[nodiscard]] std::vector<std::string> windowTitles(const RunningApplication& application) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Labels one of the process's own top-level windows with its desktop-file id
// (_KDE_NET_WM_DESKTOP_FILE), so that the workspace names it by the
// application's identity and not by its window class. False when the display
// cannot be reached.
bool setWindowDesktopFileId(unsigned long window, const std::string& desktopFileId);

}  // namespace platform
