// Tells when another application comes to the front, so that the tray icon
// can show what kind of application the user is about to dictate into.
#pragma once

#include <functional>
#include <optional>

#include "platform/desktop/Workspace.h"
#include "platform/foundation/Published.h"

namespace platform {

class ActivationWatcher {
public:
    // Receives the application now in front, or none when no window is active.
    using Handler = std::function<void(const std::optional<RunningApplication>&)>;

    virtual ~ActivationWatcher() = default;
    // Calls `handler` on the main thread after every change of the front
    // application until the subscription ends.
    [[nodiscard]] virtual Subscription observe(Handler handler) = 0;
};

}  // namespace platform
