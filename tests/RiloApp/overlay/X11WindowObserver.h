// The test's own connection to the X display: what the server and the
// window manager say of a window (mapped, its states, its desktop), and a
// pointer that clicks and drags through XTest.
#pragma once

#include <unistd.h>

#include <QPoint>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// Last: the X headers' macros (None, Bool, Status) clash with Qt's and gtest's.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace testsupport {

struct X11WindowObserver {
    Display* display = XOpenDisplay(nullptr);
    ~X11WindowObserver() { XCloseDisplay(display); }

    bool viewable(unsigned long window) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
    }
    std::vector<std::string> states(unsigned long window) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::vector<std::string> names;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM,
                               &type, &format, &count, &remaining, &data) == Success &&
            data != nullptr) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            for (unsigned long i = 0; i < count; ++i) {
                char* name = XGetAtomName(display, atoms[i]);
                names.emplace_back(name);
                XFree(name);
            }
        }
        if (data != nullptr) XFree(data);
        return names;
    }
    std::optional<unsigned long> desktop(unsigned long window) const {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* data = nullptr;
        std::optional<unsigned long> value;
        if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_DESKTOP", False), 0, 1, False,
                               XA_CARDINAL, &type, &format, &count, &remaining, &data) == Success &&
            data != nullptr && count == 1) {
            value = *reinterpret_cast<const unsigned long*>(data) & 0xFFFFFFFFul;  // 32-bit items come as longs
        }
        if (data != nullptr) XFree(data);
        return value;
    }
    // Window managers without a sticky state (openbox) put a window on every
    // desktop as desktop 0xFFFFFFFF.
    bool aboveAndSticky(unsigned long window) const {
        const auto names = states(window);
        const auto has = [&](const char* state) { return std::find(names.begin(), names.end(), state) != names.end(); };
        return has("_NET_WM_STATE_ABOVE") && (has("_NET_WM_STATE_STICKY") || desktop(window) == 0xFFFFFFFFul);
    }
    // Where the X server has the window's top left corner now. A toolkit
    // reports a move it asked for before the window manager has made it.
    std::optional<QPoint> origin(unsigned long window) const {
        int x = 0, y = 0;
        Window child = None;
        if (XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child) == 0)
            return std::nullopt;
        return QPoint(x, y);
    }
    // Whether `window` is what the pointer would reach at `at`.
    bool uppermostAt(QPoint at, unsigned long window) const {
        const Window root = DefaultRootWindow(display);
        Window current = root;
        for (int depth = 0; depth < 16; ++depth) {
            int x = 0, y = 0;
            Window child = None;
            if (XTranslateCoordinates(display, root, current, at.x(), at.y(), &x, &y, &child) == 0 || child == None)
                return false;
            if (child == window) return true;
            current = child;
        }
        return false;
    }
    // The window just below the root that the pointer would reach at `at`:
    // a window manager's frame, or a window it does not frame.
    std::optional<unsigned long> topLevelAt(QPoint at) const {
        const Window root = DefaultRootWindow(display);
        int x = 0, y = 0;
        Window child = None;
        if (XTranslateCoordinates(display, root, root, at.x(), at.y(), &x, &y, &child) == 0 || child == None)
            return std::nullopt;
        return child;
    }
    // The window just below the root that holds `window` (its frame, when framed).
    std::optional<unsigned long> topLevelOf(unsigned long window) const {
        Window current = window;
        for (int depth = 0; depth < 16; ++depth) {
            Window root = None, parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) return std::nullopt;
            if (children != nullptr) XFree(children);
            if (parent == root) return current;
            current = parent;
        }
        return std::nullopt;
    }
    void click(QPoint at) const {
        XTestFakeMotionEvent(display, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    }
    // Presses at `from`, moves to `to` in small steps and lets go there.
    void drag(QPoint from, QPoint to) const {
        XTestFakeMotionEvent(display, -1, from.x(), from.y(), CurrentTime);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XFlush(display);
        constexpr int steps = 10;
        for (int i = 1; i <= steps; ++i) {
            usleep(20000);
            XTestFakeMotionEvent(display, -1, from.x() + (to.x() - from.x()) * i / steps,
                                 from.y() + (to.y() - from.y()) * i / steps, CurrentTime);
            XFlush(display);
        }
        usleep(20000);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
    }
};

}  // namespace testsupport
