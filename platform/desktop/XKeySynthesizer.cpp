// XTest key events, with the Command flag mapped to this desktop's shortcuts.
#include "platform/desktop/XKeySynthesizer.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "platform/desktop/DesktopError.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/Workspace.h"
#include "platform/desktop/XDisplay.h"

namespace platform {

namespace {

bool hasXTest(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor) != 0;
}

// A key goes out with exactly its own modifiers: any other modifier still
// held (Alt and Control from the hot key that started Ask mode, say) is let go
// first, or Control+C would arrive as Control+Alt+C.
void releaseOtherModifiers(Display* display, const std::vector<KeyCode>& wanted, KeyCode key) {
    static constexpr std::array kModifierKeysyms{XK_Shift_L, XK_Shift_R, XK_Control_L,       XK_Control_R,
                                                 XK_Alt_L,   XK_Alt_R,   XK_Meta_L,          XK_Meta_R,
                                                 XK_Super_L, XK_Super_R, XK_ISO_Level3_Shift};
    std::array<char, 32> keymap{};
    XQueryKeymap(display, keymap.data());
    for (unsigned long keysym : kModifierKeysyms) {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        if (code == 0 || code == key || std::find(wanted.begin(), wanted.end(), code) != wanted.end()) continue;
        if (keymap[code / 8] & (1 << (code % 8))) XTestFakeKeyEvent(display, code, False, CurrentTime);
    }
}

}  // namespace

struct XKeySynthesizer::Impl {
    std::mutex mutex;
    Workspace& workspace;
    DisplayHandle display;
    std::vector<KeyCode> heldModifiers;  // pressed by the last key-down, released by its key-up

    Impl(Workspace& workspace, const char* name) : workspace(workspace), display(openDisplay(name)) {}

    std::vector<unsigned long> modifierKeysyms(std::uint64_t flags) {
        std::vector<unsigned long> keysyms;
        bool terminal = false;
        if (flags & kFlagCommand) {
            const auto front = workspace.frontmostApplication();
            terminal = front && front->bundleIdentifier && isTerminalApplication(*front->bundleIdentifier);
        }
        if ((flags & kFlagControl) || (flags & kFlagCommand)) keysyms.push_back(XK_Control_L);
        if ((flags & kFlagShift) || terminal) keysyms.push_back(XK_Shift_L);
        if (flags & kFlagOption) keysyms.push_back(XK_Alt_L);
        return keysyms;
    }
};

XKeySynthesizer::XKeySynthesizer(Workspace& workspace, const char* displayName)
    : impl_(std::make_unique<Impl>(workspace, displayName)) {}

XKeySynthesizer::~XKeySynthesizer() = default;

bool XKeySynthesizer::isUsable() {
    std::lock_guard lock(impl_->mutex);
    return hasXTest(impl_->display.get());
}

bool XKeySynthesizer::postKey(std::uint16_t keyCode, std::uint64_t flags, bool down) {
    std::lock_guard lock(impl_->mutex);
    Display* dpy = impl_->display.get();
    if (!hasXTest(dpy)) return false;
    const auto keysym = keysymForKeyCode(keyCode);
    const KeyCode xKeyCode = keysym ? XKeysymToKeycode(dpy, *keysym) : 0;
    if (xKeyCode == 0) return false;
    if (down) {
        std::vector<KeyCode> modifiers;
        for (unsigned long modifier : impl_->modifierKeysyms(flags)) {
            if (KeyCode code = XKeysymToKeycode(dpy, modifier); code != 0) modifiers.push_back(code);
        }
        releaseOtherModifiers(dpy, modifiers, xKeyCode);
        for (KeyCode modifier : modifiers) XTestFakeKeyEvent(dpy, modifier, True, CurrentTime);
        XTestFakeKeyEvent(dpy, xKeyCode, True, CurrentTime);
        impl_->heldModifiers = std::move(modifiers);
    } else {
        XTestFakeKeyEvent(dpy, xKeyCode, False, CurrentTime);
        for (auto it = impl_->heldModifiers.rbegin(); it != impl_->heldModifiers.rend(); ++it) {
            XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
        }
        impl_->heldModifiers.clear();
    }
    XSync(dpy, False);
    return true;
}

bool xtestUsable(const char* displayName) {
    try {
        auto display = openDisplay(displayName);
        return hasXTest(display.get());
    } catch (const DesktopError&) {
        return false;
    }
}

}  // namespace platform
