// Puts the desktop's hot-key manager behind the port the application state
// wires its gestures to.
#pragma once

#include "RiloApp/state/HotkeyPort.h"
#include "accessibility/HotkeyManager.h"

namespace rilo {

class HotkeyManagerAdapter final : public HotkeyPort {
public:
    explicit HotkeyManagerAdapter(HotkeyManager& manager) : manager_(manager) {}

    void setCallbacks(Callbacks callbacks) override {
        manager_.fileLog = std::move(callbacks.fileLog);
        manager_.onHotkeyDown = std::move(callbacks.onHotkeyDown);
        manager_.onHotkeyUp = std::move(callbacks.onHotkeyUp);
        manager_.onDictationToggle = std::move(callbacks.onDictationToggle);
        manager_.onAskModeTriggered = std::move(callbacks.onAskModeTriggered);
        manager_.onScreenshotAsk = std::move(callbacks.onScreenshotAsk);
    }
    void registerHotkeys(std::uint16_t keyCode, std::uint64_t modifiers) override {
        manager_.registerHotkeys(keyCode, modifiers);
    }
    void clearToggleMode() override { manager_.clearToggleMode(); }

private:
    HotkeyManager& manager_;
};

}  // namespace rilo
