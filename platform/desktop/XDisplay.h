// Shared plumbing of the X11 classes: an owned display connection, and a trap
// that turns the X errors of a few requests into a result instead of the
// library's default of ending the process.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>

namespace platform {

struct DisplayCloser {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Connects to `name` ($DISPLAY when null); throws DesktopError when that fails.
[[nodiscard]] DisplayHandle openDisplay(const char* name);

// Catches X errors of the requests made on this thread while it lives. The
// library's error handler is global and Qt installs its own, so a trap puts
// ours in place for its lifetime, one trap at a time in the process.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // Waits for the server's answers and returns the first error code, or 0.
    [[nodiscard]] int sync();

private:
    std::unique_lock<std::recursive_mutex> exclusive_;
    Display* display_;
    XErrorTrap* outer_;
    XErrorHandler previous_;
};

}  // namespace platform
