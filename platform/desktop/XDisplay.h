// Shared plumbing of the X11 classes: an owned display connection, and a trap
// that turns the X errors of a few requests into a result instead of the
// library's default of ending the process.
#pragma once

#include <X11/Xlib.h>

#include <memory>

namespace platform {

struct DisplayCloser {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

// Connects to `name` ($DISPLAY when null); throws DesktopError when that fails.
[[nodiscard]] DisplayHandle openDisplay(const char* name);

// Catches X errors of the requests made on this thread while it lives.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // Waits for the server's answers and returns the first error code, or 0.
    [[nodiscard]] int sync();

private:
    Display* display_;
    XErrorTrap* outer_;
};

}  // namespace platform
