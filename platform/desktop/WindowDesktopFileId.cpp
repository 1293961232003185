// The desktop-file id on one of the process's own windows. In an application
// on Qt's X11 platform the property goes through Qt's own connection: opening
// one more connection for one property would cost its set-up each time a
// window is first shown.
// clang-format off
// Qt first: Xlib's macros (Bool, Status) break its headers.
#include <QGuiApplication>
#include <xcb/xcb.h>
#include <X11/Xlib.h>
#include "platform/desktop/X11Workspace.h"
#include "platform/desktop/XDisplay.h"
#include "platform/desktop/XcbReplies.h"
// clang-format on

#include <cstdlib>
#include <memory>

namespace platform {

namespace {

bool setThroughConnection(xcb_connection_t* connection, unsigned long window, const std::string& desktopFileId) {
    const auto [property, utf8String] = internAtoms<2>(connection, {"_KDE_NET_WM_DESKTOP_FILE", "UTF8_STRING"});
    if (property == static_cast<xcb_atom_t>(XCB_ATOM_NONE) || utf8String == static_cast<xcb_atom_t>(XCB_ATOM_NONE))
        return false;
    const auto cookie = xcb_change_property_checked(
        connection, XCB_PROP_MODE_REPLACE, static_cast<xcb_window_t>(window), property, utf8String, 8,
        static_cast<std::uint32_t>(desktopFileId.size()), desktopFileId.data());
    std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(connection, cookie));
    return error == nullptr;
}

}  // namespace

bool setWindowDesktopFileId(unsigned long window, const std::string& desktopFileId) {
    if (qGuiApp != nullptr) {
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
            return setThroughConnection(x11->connection(), window, desktopFileId);
    }
    DisplayHandle display;
    try {
        display = openDisplay(nullptr);
    } catch (const std::exception&) {
        return false;
    }
    Display* dpy = display.get();
    const Atom property = XInternAtom(dpy, "_KDE_NET_WM_DESKTOP_FILE", False);
    const Atom utf8String = XInternAtom(dpy, "UTF8_STRING", False);
    XErrorTrap trap(dpy);
    XChangeProperty(dpy, window, property, utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(desktopFileId.data()),
                    static_cast<int>(desktopFileId.size()));
    return trap.sync() == 0;
}

}  // namespace platform
