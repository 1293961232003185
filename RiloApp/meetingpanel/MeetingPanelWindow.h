// The meeting panel's floating window as the controller drives it, and the
// factory that makes it around the panel's view. The application gives a Qt
// window (QtMeetingPanelWindow.h); tests give a recording fake. Coordinates
// are the desktop's: origin at the top left, y growing downwards.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "RiloApp/meetingpanel/MeetingPanelState.h"
#include "RiloApp/overlay/IndicatorWindows.h"
#include "platform/foundation/Clock.h"

namespace rilo {

class MeetingManagerProtocol;
class LiveAssistServiceProtocol;

struct PanelFrame {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PanelFrame&) const = default;
};

class MeetingPanelWindow {
public:
    virtual ~MeetingPanelWindow() = default;
    // Where the window is now, also after the user dragged it.
    [[nodiscard]] virtual PanelFrame frame() const = 0;
    virtual void setFrame(const PanelFrame& frame) = 0;
    // Moves and resizes the window to `frame` over `duration`, easing in and
    // out; a new animation replaces a running one.
    virtual void animateFrame(const PanelFrame& frame, platform::Seconds duration) = 0;
    // Shows the window above the others without giving it the focus and
    // without bringing the application to the front.
    virtual void orderFrontWithoutActivating() = 0;
    // Hides it; the window and its view stay.
    virtual void orderOut() = 0;
};

// What the panel's view is made with.
struct MeetingPanelInputs {
    MeetingManagerProtocol& meetingManager;
    LiveAssistServiceProtocol& liveAssistService;
    MeetingPanelState& panelState;
    std::function<void()> onClose;
    std::function<void()> onStop;
};

class MeetingPanelWindowFactory {
public:
    virtual ~MeetingPanelWindowFactory() = default;
    [[nodiscard]] virtual std::unique_ptr<MeetingPanelWindow> makePanel(MeetingPanelInputs inputs) = 0;
    // None when there is no screen.
    [[nodiscard]] virtual std::optional<ScreenArea> mainScreen() = 0;
};

}  // namespace rilo
