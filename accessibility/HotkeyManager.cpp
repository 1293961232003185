// The hold-to-talk, toggle and Control+Option gesture state machine.
#include "accessibility/HotkeyManager.h"

#include <mutex>
#include <string_view>

#include "accessibility/ConsoleLog.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/foundation/PlatformLog.h"

namespace rilo {

namespace {

using platform::KeyEvent;

constexpr platform::Seconds kHoldDelay{0.15};
constexpr std::uint64_t kCombinationMask =
    platform::kFlagShift | platform::kFlagControl | platform::kFlagOption | platform::kFlagCommand;
constexpr std::uint64_t kControlOption = platform::kFlagControl | platform::kFlagOption;

bool isExactlyControlOption(std::uint64_t flags) {
    return (flags & kCombinationMask) == kControlOption;
}

bool isControlOptionLetter(std::uint16_t keyCode) {
    return keyCode == platform::keycode::a || keyCode == platform::keycode::s || keyCode == platform::keycode::n ||
           keyCode == platform::keycode::m;
}

std::string_view inApplicationLogLine(std::uint16_t keyCode) {
    switch (keyCode) {
        case platform::keycode::a: return "[HotkeyManager] ⌃⌥A → Ask Mode (NSEvent)";
        case platform::keycode::s: return "[HotkeyManager] ⌃⌥S → Screenshot AI (NSEvent)";
        case platform::keycode::n: return "[HotkeyManager] ⌃⌥N → Save note (NSEvent)";
        case platform::keycode::m: return "[HotkeyManager] ⌃⌥M → Meeting toggle (NSEvent)";
        default: return "";
    }
}

}  // namespace

HotkeyManager::HotkeyManager(platform::KeyMonitor& monitor, platform::Scheduler& scheduler,
                             std::function<bool()> isTrusted)
    : monitor_(monitor),
      scheduler_(scheduler),
      isTrusted_(std::move(isTrusted)),
      life_(std::make_shared<HotkeyManager*>(this)) {}

HotkeyManager::~HotkeyManager() {
    unregister();
}

void HotkeyManager::registerHotkeys(std::uint16_t /*keyCode*/, std::uint64_t /*modifiers*/) {
    unregister();
    disableSystemDictation();

    // One handler stands for the modifier and key-down monitors: it hops to
    // the scheduler's thread, and drops events of an ended registration.
    registration_ = std::make_shared<HotkeyManager*>(this);
    std::weak_ptr<HotkeyManager*> registration = registration_;
    platform::Scheduler& scheduler = scheduler_;
    monitor_.setHandler([registration, &scheduler](const KeyEvent& event) {
        scheduler.post([registration, event] {
            if (auto self = registration.lock()) (*self)->handle(event);
        });
    });
    monitoring_ = true;

    if (!setupGrabs()) {
        consoleLog("[HotkeyManager] CGEvent tap unavailable — using NSEvent global monitor (requires Accessibility)");
    }
    isRegistered = true;
    if (fileLog) {
        const bool trusted = isTrusted_ ? isTrusted_() : false;
        fileLog(std::string("[HotkeyManager] Registered hotkeys. CGEventTap=") + (grabsInstalled_ ? "true" : "false") +
                ", AX=" + (trusted ? "true" : "false"));
    }
}

void HotkeyManager::unregister() {
    if (monitoring_) {
        monitor_.setHandler(nullptr);
        monitoring_ = false;
    }
    if (grabsInstalled_) {
        [[maybe_unused]] bool released = monitor_.setGrabs({});
        grabsInstalled_ = false;
    }
    registration_.reset();
    isRegistered = false;
    isFnDown_ = false;
    activeMode_ = ActiveMode::none;
    ctrlOptHeld_ = false;
    fnDebounceWork_.cancel();
}

void HotkeyManager::clearToggleMode() {
    if (activeMode_ == ActiveMode::toggle) activeMode_ = ActiveMode::none;
}

void HotkeyManager::handle(const KeyEvent& event) {
    switch (event.kind) {
        case KeyEvent::Kind::flagsChanged: handleFlagsChanged(event.keyCode, event.flags); break;
        // Key-downs reach the focused application whatever happens here.
        case KeyEvent::Kind::keyDown: {
            [[maybe_unused]] const bool actedOn = handleKeyDown(event.keyCode, event.flags);
            break;
        }
        case KeyEvent::Kind::grabbedKeyDown: handleGrabbedKey(event.keyCode, event.flags); break;
    }
}

void HotkeyManager::handleFlagsChanged(std::uint16_t keyCode, std::uint64_t flags) {
    if (isExactlyControlOption(flags)) {
        ctrlOptHeld_ = true;
    } else if (ctrlOptHeld_) {
        if (isControlOptionLetter(keyCode) && !grabsInstalled_) dispatchCtrlOptKey(keyCode);
        ctrlOptHeld_ = false;
    }

    if (flags & platform::kFlagFunction) {
        if (isFnDown_ || activeMode_ != ActiveMode::none) return;
        isFnDown_ = true;
        std::weak_ptr<HotkeyManager*> life = life_;
        fnDebounceWork_ = scheduler_.after(kHoldDelay, [life] {
            auto self = life.lock();
            if (!self) return;
            HotkeyManager& manager = **self;
            if (manager.isFnDown_ && manager.activeMode_ == ActiveMode::none) {
                manager.activeMode_ = ActiveMode::dictation;
                consoleLog("[HotkeyManager] fn HOLD → Dictation start");
                if (manager.onHotkeyDown) manager.onHotkeyDown();
            }
        });
        return;
    }
    if (isFnDown_) {
        fnDebounceWork_.cancel();
        const ActiveMode mode = activeMode_;
        isFnDown_ = false;
        if (mode == ActiveMode::dictation) {
            consoleLog("[HotkeyManager] fn UP → Dictation stop");
            activeMode_ = ActiveMode::none;
            dispatch(onHotkeyUp);
        }
    }
}

bool HotkeyManager::handleKeyDown(std::uint16_t keyCode, std::uint64_t flags) {
    if (keyCode == platform::keycode::space && (flags & platform::kFlagFunction)) {
        fnDebounceWork_.cancel();
        if (activeMode_ == ActiveMode::dictation) {
            activeMode_ = ActiveMode::none;
            dispatch(onHotkeyUp);
        }
        consoleLog("[HotkeyManager] fn+Space → Toggle dictation");
        activeMode_ = activeMode_ == ActiveMode::toggle ? ActiveMode::none : ActiveMode::toggle;
        dispatch(onDictationToggle);
        return true;
    }
    if (!isExactlyControlOption(flags)) return false;
    fnDebounceWork_.cancel();
    activeMode_ = ActiveMode::none;
    if (!isControlOptionLetter(keyCode)) return false;
    consoleLog(inApplicationLogLine(keyCode));
    dispatch(*callbackFor(keyCode));
    return true;
}

bool HotkeyManager::setupGrabs() {
    std::vector<platform::KeyCombination> combinations;
    for (std::uint16_t keyCode :
         {platform::keycode::a, platform::keycode::s, platform::keycode::n, platform::keycode::m}) {
        // An unassigned action stays with the application in front.
        if (*callbackFor(keyCode)) combinations.push_back({keyCode, kControlOption});
    }
    if (!monitor_.setGrabs(combinations)) {
        consoleLog("[HotkeyManager] CGEvent.tapCreate failed (Accessibility not granted)");
        [[maybe_unused]] bool released = monitor_.setGrabs({});
        grabsInstalled_ = false;
        return false;
    }
    grabsInstalled_ = true;
    consoleLog("[HotkeyManager] ✓ CGEvent tap active — global ⌃⌥ hotkeys enabled");
    return true;
}

void HotkeyManager::handleGrabbedKey(std::uint16_t keyCode, std::uint64_t flags) {
    if (!isExactlyControlOption(flags) || !isControlOptionLetter(keyCode)) return;
    std::function<void()> callback = *callbackFor(keyCode);
    if (!callback) return;
    consoleLog("[HotkeyManager] ⌃⌥+key=" + std::to_string(keyCode) + " via CGEvent tap");
    std::weak_ptr<HotkeyManager*> life = life_;
    scheduler_.post([life, callback] {
        auto self = life.lock();
        if (!self) return;
        (*self)->fnDebounceWork_.cancel();
        (*self)->activeMode_ = ActiveMode::none;
        callback();
    });
}

void HotkeyManager::dispatchCtrlOptKey(std::uint16_t keyCode) {
    if (!isControlOptionLetter(keyCode)) return;
    std::function<void()> callback = *callbackFor(keyCode);
    if (!callback) return;
    consoleLog("[HotkeyManager] ⌃⌥+key=" + std::to_string(keyCode) + " via flagsChanged fallback");
    fnDebounceWork_.cancel();
    activeMode_ = ActiveMode::none;
    callback();
}

void HotkeyManager::disableSystemDictation() {
    // There is no system dictation on the Fn key to switch off here.
    static std::once_flag logged;
    std::call_once(logged, [] {
        platform::systemLog("ai.getwrenly.wrenly", "HotkeyManager", platform::LogLevel::info,
                            "System dictation defaults have no counterpart on this desktop; nothing written");
    });
}

void HotkeyManager::dispatch(const std::function<void()>& callback) {
    std::weak_ptr<HotkeyManager*> life = life_;
    scheduler_.post([life, callback] {
        if (life.lock() && callback) callback();
    });
}

std::function<void()>* HotkeyManager::callbackFor(std::uint16_t keyCode) {
    switch (keyCode) {
        case platform::keycode::a: return &onAskModeTriggered;
        case platform::keycode::s: return &onScreenshotAsk;
        case platform::keycode::n: return &onSaveMeetingNote;
        case platform::keycode::m: return &onMeetingToggle;
        default: return nullptr;
    }
}

}  // namespace rilo
