// EWMH _NET_WM_STATE / _NET_WM_DESKTOP and the X shape extension's input region.
#include "platform/desktop/FloatingWindowHints.h"

#include <QGuiApplication>

// Last: the X headers' macros (None, Bool, Status) clash with Qt's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <vector>

#include "platform/desktop/XDisplay.h"

namespace platform {

namespace {

constexpr long netWmStateRemove = 0;
constexpr long netWmStateAdd = 1;
constexpr long sourceApplication = 1;
constexpr unsigned long allDesktops = 0xFFFFFFFF;

void sendToRoot(Display* display, Window window, Atom message, long first, long second = 0, long third = 0) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = message;
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    event.xclient.data.l[2] = third;
    event.xclient.data.l[3] = sourceApplication;
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

std::vector<Atom> currentStates(Display* display, Window window, Atom netWmState) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* raw = nullptr;
    std::vector<Atom> states;
    if (XGetWindowProperty(display, window, netWmState, 0, 64, False, XA_ATOM, &actualType, &format, &count, &remaining,
                           &raw) == Success &&
        raw != nullptr && format == 32) {
        const auto* items = reinterpret_cast<const unsigned long*>(raw);
        states.assign(items, items + count);
    }
    if (raw != nullptr) XFree(raw);
    return states;
}

bool isShown(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state != IsUnmapped;
}

void writeStates(Display* display, Window window, Atom netWmState, const std::vector<Atom>& states) {
    XChangeProperty(display, window, netWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(states.data()), static_cast<int>(states.size()));
}

}  // namespace

_XDisplay* toolkitDisplay() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

void keepAboveOnAllDesktops(_XDisplay* display, unsigned long window) {
    if (display == nullptr || window == 0) return;
    XErrorTrap trap(display);
    const Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
    const Atom sticky = XInternAtom(display, "_NET_WM_STATE_STICKY", False);
    const Atom desktop = XInternAtom(display, "_NET_WM_DESKTOP", False);

    if (isShown(display, window)) {
        sendToRoot(display, window, netWmState, netWmStateAdd, static_cast<long>(above), static_cast<long>(sticky));
        sendToRoot(display, window, desktop, static_cast<long>(allDesktops));
    } else {
        auto states = currentStates(display, window, netWmState);
        for (Atom wanted : {above, sticky})
            if (std::find(states.begin(), states.end(), wanted) == states.end()) states.push_back(wanted);
        writeStates(display, window, netWmState, states);
        const unsigned long everyDesktop = allDesktops;
        XChangeProperty(display, window, desktop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&everyDesktop), 1);
    }
    (void)trap.sync();
}

void setInputPassthrough(_XDisplay* display, unsigned long window, bool passthrough) {
    if (display == nullptr || window == 0) return;
    XErrorTrap trap(display);
    // A reparenting window manager's frame would take the clicks that pass
    // the window itself, so the frame gets the same input shape.
    for (Window current = window; current != 0;) {
        if (passthrough) {
            XShapeCombineRectangles(display, current, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        } else {
            XShapeCombineMask(display, current, ShapeInput, 0, 0, None, ShapeSet);
        }
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) break;
        if (children != nullptr) XFree(children);
        current = parent == root ? 0 : parent;
    }
    (void)trap.sync();
}

void setSkipTaskbar(_XDisplay* display, unsigned long window, bool skip) {
    if (display == nullptr || window == 0) return;
    XErrorTrap trap(display);
    const Atom netWmState = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom skipTaskbar = XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False);
    if (isShown(display, window)) {
        sendToRoot(display, window, netWmState, skip ? netWmStateAdd : netWmStateRemove,
                   static_cast<long>(skipTaskbar));
    } else {
        auto states = currentStates(display, window, netWmState);
        std::erase(states, skipTaskbar);
        if (skip) states.push_back(skipTaskbar);
        writeStates(display, window, netWmState, states);
    }
    (void)trap.sync();
}

}  // namespace platform
