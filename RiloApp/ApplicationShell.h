// What the application delegate asks of the desktop: the tray item, the
// sign-in, onboarding and main windows, bringing Wrenly to the front, and the
// controllers of the floating overlays. The Qt application implements it;
// the delegate's tests hand in a recording stand-in.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace rilo {

// A window the delegate keeps in one of its fields.
class ShellWindow {
public:
    virtual ~ShellWindow() = default;
    // Centres it on first show, raises it and gives it the keyboard.
    virtual void makeKeyAndOrderFront() = 0;
    // Hides it; the window object stays.
    virtual void orderOut() = 0;
    // Shown and not minimised: where the user can see it.
    [[nodiscard]] virtual bool isVisible() const = 0;
    // Gives it an entry in the taskbar, or keeps it out of the taskbar while
    // it stays an ordinary window; kept across hiding and showing.
    virtual void setShownInTaskbar(bool shown) = 0;
};

// The tray item; a click on it runs the action it was made with.
class StatusItem {
public:
    virtual ~StatusItem() = default;
    // Shows the symbol of that name; a name without a symbol leaves no image.
    virtual void setSymbol(const std::string& name) = 0;
    // The text shown while the pointer rests on the item.
    virtual void setToolTip(const std::string& text) = 0;
};

// The floating indicator or the meeting panel, kept alive by the delegate.
class OverlayController {
public:
    virtual ~OverlayController() = default;
};

class ApplicationShell {
public:
    virtual ~ApplicationShell() = default;

    [[nodiscard]] virtual std::unique_ptr<StatusItem> makeStatusItem(std::function<void()> onClick) = 0;
    // "Sign in to Wrenly", 480 × 560; `onAuthenticated` runs once the device is approved.
    [[nodiscard]] virtual std::unique_ptr<ShellWindow> makeAuthWindow(std::function<void()> onAuthenticated) = 0;
    // "Welcome to Wrenly", 960 × 680; `onComplete` runs when the user finishes.
    [[nodiscard]] virtual std::unique_ptr<ShellWindow> makeOnboardingWindow(std::function<void()> onComplete) = 0;
    // "Wrenly", 920 × 600 (at least 780 × 500); closing it only hides it.
    [[nodiscard]] virtual std::unique_ptr<ShellWindow> makeAppWindow() = 0;
    // Brings Wrenly's windows in front of other applications.
    virtual void activate() = 0;

    // The orb that follows the dictation phase; none until it exists.
    [[nodiscard]] virtual std::unique_ptr<OverlayController> makeFloatingIndicator() = 0;
    // The meeting panel, already set up; needs the live-assist service that
    // AppState::initialize() creates. None until it exists.
    [[nodiscard]] virtual std::unique_ptr<OverlayController> makeMeetingPanel() = 0;
};

}  // namespace rilo
