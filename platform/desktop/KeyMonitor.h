// The system-wide keyboard as the hot-key manager sees it: modifier changes
// and key-downs of every application, and a few combinations that are taken
// away from the focused application altogether (grabbed). Key codes and flags
// are those of KeyCodes.h. The X11 implementation is XKeyMonitor; tests hand
// the manager a fake and drive it with virtual time.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

struct KeyEvent {
    enum class Kind {
        flagsChanged,    // a modifier went down or up; keyCode is that modifier's
        keyDown,         // a key went down; the focused application receives it too
        grabbedKeyDown,  // a grabbed combination; no application receives it
    };
    Kind kind = Kind::keyDown;
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;
    bool operator==(const KeyEvent&) const = default;
};

struct KeyCombination {
    std::uint16_t keyCode = 0;
    std::uint64_t flags = 0;  // exactly these of Shift, Control, Option and Command
    bool operator==(const KeyCombination&) const = default;
};

class KeyMonitor {
public:
    using Handler = std::function<void(const KeyEvent&)>;
    virtual ~KeyMonitor() = default;

    // Delivers every key event to `handler` on the monitor's own thread until
    // it is replaced; nullptr stops delivery. Once this returns, the previous
    // handler is not running and is never called again.
    virtual void setHandler(Handler handler) = 0;

    // Replaces the grabbed combinations with `combinations` (empty releases
    // them all). A grabbed combination reaches the handler only as
    // grabbedKeyDown, never also as keyDown. Returns false when any of them
    // could not be grabbed; those are then seen as ordinary key-downs.
    [[nodiscard]] virtual bool setGrabs(const std::vector<KeyCombination>& combinations) = 0;
};

}  // namespace platform
