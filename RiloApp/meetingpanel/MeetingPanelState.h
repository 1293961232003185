// What the meeting panel's controller and its view share: whether the panel
// shows its tabs below the toolbar, and the routine through which the view's
// expand control asks the controller for the matching window height.
#pragma once

#include <functional>

#include "platform/foundation/Published.h"

namespace rilo {

struct MeetingPanelState {
    platform::Published<bool> isExpanded{false};
    // Called by the expand control with the new value of `isExpanded`.
    std::function<void(bool)> onExpandedChanged;
};

}  // namespace rilo
