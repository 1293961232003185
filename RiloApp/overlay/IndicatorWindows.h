// The two floating windows of the indicator as the controller drives them,
// and the screen they are placed on. The application gives Qt windows
// (QtIndicatorWindows.h); tests give recording fakes. Coordinates are the
// desktop's: origin at the top left, y growing downwards, in logical pixels.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "RiloApp/overlay/FloatingViewModel.h"
#include "platform/foundation/Clock.h"

namespace rilo {

class IndicatorWindow {
public:
    virtual ~IndicatorWindow() = default;
    virtual void setContentSize(int width, int height) = 0;
    // Places the window's top-left corner.
    virtual void setFrameOrigin(int x, int y) = 0;
    // Shows the window above the others without taking the focus.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    // Lets clicks through to the windows below, or takes them.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    virtual void setAlpha(double alpha) = 0;
    // Moves the alpha to `alpha` over `duration`; a new fade replaces a
    // running one.
    virtual void fadeAlpha(double alpha, platform::Seconds duration) = 0;
};

// The texts of one show of the meeting banner.
struct MeetingBannerContent {
    std::string appName;
    std::optional<std::string> eventTitle;
    std::optional<std::string> eventTime;
    bool operator==(const MeetingBannerContent&) const = default;
};

class MeetingBannerWindow : public virtual IndicatorWindow {
public:
    // Replaces the banner's content with a new one built from `content`.
    virtual void setContent(const MeetingBannerContent& content, std::function<void()> onRecord,
                            std::function<void()> onDismiss) = 0;
    // Releases the content until the next show.
    virtual void clearContent() = 0;
};

// The primary screen: its whole frame and the band at its top that a panel
// reserves.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int topInset = 0;
};

// Makes the windows when they are first needed and answers for the screen.
class IndicatorWindowFactory {
public:
    virtual ~IndicatorWindowFactory() = default;
    // The orb window, showing `viewModel`; its "Stop" button runs `onStop`.
    [[nodiscard]] virtual std::unique_ptr<IndicatorWindow> makeOrbWindow(FloatingViewModel& viewModel,
                                                                         std::function<void()> onStop) = 0;
    [[nodiscard]] virtual std::unique_ptr<MeetingBannerWindow> makeMeetingBannerWindow() = 0;
    // None when there is no screen.
    [[nodiscard]] virtual std::optional<ScreenArea> mainScreen() = 0;
};

}  // namespace rilo
