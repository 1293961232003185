// The application's global keyboard gestures, turned into callbacks: the Fn
// key (the right Control key here) held for 0.15 s starts push-to-talk
// dictation and its release stops it; Fn+Space toggles hands-free dictation;
// Control+Option+A asks about the selection, +S about the screen, +M and +N
// toggle a meeting and save its note. The Control+Option letters whose
// callbacks are assigned when registering are grabbed, so the application in
// front never sees them. Key events come from a KeyMonitor on its own thread
// and are handled on the scheduler's (main) thread, where every callback runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/desktop/KeyMonitor.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class HotkeyManager {
public:
    // `isTrusted` answers whether assistive access is granted, for the
    // registration summary. Monitor and scheduler must outlive the manager.
    HotkeyManager(platform::KeyMonitor& monitor, platform::Scheduler& scheduler,
                  std::function<bool()> isTrusted = nullptr);
    ~HotkeyManager();
    HotkeyManager(const HotkeyManager&) = delete;
    HotkeyManager& operator=(const HotkeyManager&) = delete;

    platform::Published<bool> isRegistered{false};

    // Read when they fire, so they may be assigned before or after
    // registering; the grabs follow the assignments made before it.
    std::function<void()> onHotkeyDown;
    std::function<void()> onHotkeyUp;
    std::function<void()> onDictationToggle;
    std::function<void()> onAskModeTriggered;
    std::function<void()> onScreenshotAsk;
    std::function<void()> onMeetingToggle;
    std::function<void()> onSaveMeetingNote;
    std::function<void(const std::string&)> fileLog;

    // Installs the monitors and grabs, undoing any earlier registration first.
    // The gestures are fixed: the key code and modifiers are not read.
    void registerHotkeys(std::uint16_t keyCode, std::uint64_t modifiers);
    void unregister();
    // Ends the hands-free mode when a dictation it started has finished.
    void clearToggleMode();

private:
    enum class ActiveMode { none, dictation, toggle };

    void handle(const platform::KeyEvent& event);
    void handleFlagsChanged(std::uint16_t keyCode, std::uint64_t flags);
    bool handleKeyDown(std::uint16_t keyCode, std::uint64_t flags);
    bool setupGrabs();
    void handleGrabbedKey(std::uint16_t keyCode, std::uint64_t flags);
    void dispatchCtrlOptKey(std::uint16_t keyCode);
    void disableSystemDictation();
    void dispatch(const std::function<void()>& callback);
    std::function<void()>* callbackFor(std::uint16_t keyCode);

    platform::KeyMonitor& monitor_;
    platform::Scheduler& scheduler_;
    std::function<bool()> isTrusted_;

    bool monitoring_ = false;
    bool grabsInstalled_ = false;
    bool isFnDown_ = false;
    ActiveMode activeMode_ = ActiveMode::none;
    platform::Subscription fnDebounceWork_;
    bool ctrlOptHeld_ = false;

    // Work queued for the scheduler checks these before touching the manager:
    // `life_` ends with the manager, `registration_` with each registration.
    std::shared_ptr<HotkeyManager*> life_;
    std::shared_ptr<HotkeyManager*> registration_;
};

}  // namespace rilo
