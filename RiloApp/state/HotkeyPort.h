// The global hot keys as the application state wires them: the gesture
// callbacks, the line sink for the registration summary, registration and the
// end of hands-free mode. HotkeyManagerAdapter puts the real manager behind
// it; tests hand in a fake whose gestures they fire themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace rilo {

class HotkeyPort {
public:
    struct Callbacks {
        std::function<void()> onHotkeyDown;
        std::function<void()> onHotkeyUp;
        std::function<void()> onDictationToggle;
        std::function<void()> onAskModeTriggered;
        std::function<void()> onScreenshotAsk;
        std::function<void(const std::string&)> fileLog;
    };

    virtual ~HotkeyPort() = default;
    // Replaces every callback; each fires on the main thread.
    virtual void setCallbacks(Callbacks callbacks) = 0;
    virtual void registerHotkeys(std::uint16_t keyCode, std::uint64_t modifiers) = 0;
    virtual void clearToggleMode() = 0;
};

}  // namespace rilo
