// The activation watcher of an X11 session: the window manager announces the
// front window in the root window's _NET_ACTIVE_WINDOW, whose changes arrive
// as property events on a connection of the watcher's own. The connection is
// read from the Qt event loop of the thread that made the watcher, so the
// handlers run there.
#pragma once

#include <memory>

#include "platform/desktop/ActivationWatcher.h"

namespace platform {

class X11ActivationWatcher final : public ActivationWatcher {
public:
    // `workspace` describes the application behind a newly active window and
    // must outlive the watcher. Throws DesktopError without a display.
    explicit X11ActivationWatcher(Workspace& workspace, const char* displayName = nullptr);
    ~X11ActivationWatcher() override;
    X11ActivationWatcher(const X11ActivationWatcher&) = delete;
    X11ActivationWatcher& operator=(const X11ActivationWatcher&) = delete;

    [[nodiscard]] Subscription observe(Handler handler) override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
