// Raw key presses to key events, with the Fn stand-in decided here.
#include "platform/desktop/KeyTranslator.h"

#include <X11/keysym.h>

#include "platform/desktop/KeyCodes.h"

namespace platform {

namespace {

std::uint64_t modifierFlag(unsigned long keysym) {
    switch (keysym) {
        case XK_Shift_L:
        case XK_Shift_R: return kFlagShift;
        case XK_Control_L:
        case XK_Control_R: return kFlagControl;
        case XK_Alt_L:
        case XK_Alt_R:
        case XK_Meta_L:
        case XK_Meta_R:
        case XK_ISO_Level3_Shift: return kFlagOption;
        case XK_Super_L:
        case XK_Super_R: return kFlagCommand;
        case XK_Caps_Lock: return kFlagCapsLock;
        default: return 0;
    }
}

unsigned long lowerCaseLetter(unsigned long keysym) {
    if (keysym >= XK_A && keysym <= XK_Z) return keysym - XK_A + XK_a;
    return keysym;
}

std::uint16_t keyCodeOf(unsigned long keysym) {
    return keyCodeForKeysym(keysym).value_or(keycode::unknown);
}

}  // namespace

std::uint64_t KeyTranslator::flags() const {
    std::uint64_t result = 0;
    for (unsigned long keysym : down_) {
        if (keysym == XK_Control_R && functionAlone_) {
            result |= kFlagFunction;
        } else {
            result |= modifierFlag(keysym);
        }
    }
    return result;
}

std::vector<KeyEvent> KeyTranslator::press(unsigned long keysym) {
    keysym = lowerCaseLetter(keysym);
    if (down_.contains(keysym)) return {};
    std::vector<KeyEvent> events;
    if (keysym == XK_Control_R) {
        functionAlone_ = down_.empty();
        down_.insert(keysym);
        events.push_back({KeyEvent::Kind::flagsChanged, keyCodeOf(keysym), flags()});
        return events;
    }
    // Right Control used in a shortcut: the Fn stand-in is let go first so
    // that a pending hold never starts.
    if (keysym != XK_space) endFunctionStandIn(events);
    down_.insert(keysym);
    if (modifierFlag(keysym) != 0) {
        events.push_back({KeyEvent::Kind::flagsChanged, keyCodeOf(keysym), flags()});
    } else {
        events.push_back({KeyEvent::Kind::keyDown, keyCodeOf(keysym), flags()});
    }
    return events;
}

std::vector<KeyEvent> KeyTranslator::release(unsigned long keysym) {
    keysym = lowerCaseLetter(keysym);
    if (down_.erase(keysym) == 0) return {};
    if (keysym == XK_Control_R) functionAlone_ = false;
    if (modifierFlag(keysym) == 0) return {};
    return {{KeyEvent::Kind::flagsChanged, keyCodeOf(keysym), flags()}};
}

std::vector<KeyEvent> KeyTranslator::pointerPress() {
    std::vector<KeyEvent> events;
    endFunctionStandIn(events);
    return events;
}

void KeyTranslator::endFunctionStandIn(std::vector<KeyEvent>& events) {
    if (!functionAlone_ || !down_.contains(XK_Control_R)) return;
    functionAlone_ = false;
    events.push_back({KeyEvent::Kind::flagsChanged, keycode::function, flags()});
}

void KeyTranslator::reset() {
    down_.clear();
    functionAlone_ = false;
}

}  // namespace platform
