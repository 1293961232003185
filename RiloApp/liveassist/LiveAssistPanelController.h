// Owns the standalone live-assist overlay's window: a floating window that
// never takes the focus, 340 wide at the top right of the primary screen,
// kept above the other windows on every desktop. show() puts it on screen
// and its close button hides it; its height follows the overlay's.
#pragma once

#include <memory>

#include "RiloApp/state/MeetingManagerProtocol.h"
#include "platform/desktop/Clipboard.h"

namespace rilo {

class LiveAssistOverlay;
class QtIndicatorWindow;

class LiveAssistPanelController {
public:
    // Space kept between the window and the screen's top and right edges.
    static constexpr int screenMargin = 12;

    // The service and the clipboard must outlive the controller.
    LiveAssistPanelController(LiveAssistServiceProtocol& liveAssistService, platform::Clipboard& clipboard);
    ~LiveAssistPanelController();
    LiveAssistPanelController(const LiveAssistPanelController&) = delete;
    LiveAssistPanelController& operator=(const LiveAssistPanelController&) = delete;

    void show();
    void hide();
    [[nodiscard]] bool isVisible() const;
    // The overlay in the window; none before the first show.
    [[nodiscard]] LiveAssistOverlay* overlay() const { return overlay_; }

private:
    void place();

    LiveAssistServiceProtocol& liveAssistService_;
    platform::Clipboard& clipboard_;
    std::unique_ptr<QtIndicatorWindow> panel_;
    LiveAssistOverlay* overlay_ = nullptr;  // the window's own widget
    std::vector<platform::Subscription> cancellables_;
};

}  // namespace rilo
