// Display connections and the X error trap.
#include "platform/desktop/XDisplay.h"

#include <mutex>
#include <string>

#include "platform/desktop/DesktopError.h"
#include "platform/foundation/PlatformLog.h"

namespace platform {

namespace {

std::recursive_mutex trapMutex;
thread_local XErrorTrap* activeTrap = nullptr;
thread_local int trappedError = 0;

int recordError(Display*, XErrorEvent* event) {
    if (activeTrap != nullptr) {
        if (trappedError == 0) trappedError = event->error_code;
    } else {
        // An error outside a trap belongs to a request whose result nobody
        // reads; the library's default would end the whole application.
        systemLog(
            "ai.getwrenly.wrenly", "Desktop", LogLevel::warning,
            "X error " + std::to_string(event->error_code) + " on request " + std::to_string(event->request_code));
    }
    return 0;
}

void installErrorHandler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(recordError); });
}

}  // namespace

DisplayHandle openDisplay(const char* name) {
    installErrorHandler();
    DisplayHandle display(XOpenDisplay(name));
    if (!display) {
        throw DesktopError("Cannot open the X display; hot keys, key synthesis and focus need an X11 session");
    }
    return display;
}

XErrorTrap::XErrorTrap(Display* display)
    : exclusive_(trapMutex), display_(display), outer_(activeTrap), previous_(nullptr) {
    XSync(display_, False);
    previous_ = XSetErrorHandler(recordError);
    activeTrap = this;
    trappedError = 0;
}

XErrorTrap::~XErrorTrap() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
    activeTrap = outer_;
    trappedError = 0;
}

int XErrorTrap::sync() {
    XSync(display_, False);
    return trappedError;
}

}  // namespace platform
