// The accessibility interface over AT-SPI 2 (libatspi): the focused element
// is looked up afresh on every call, in the application whose window the
// workspace reports in front, through the accessibility bus's Collection
// interface (or a bounded walk where an application offers none). Calls block
// on D-Bus and belong on one thread (the main thread).
#pragma once

#include "platform/desktop/Accessibility.h"

namespace platform {

class Workspace;

// The session's switch for assistive technologies (org.a11y.Status.IsEnabled
// on the accessibility bus launcher); false when the bus cannot be reached.
[[nodiscard]] bool accessibilityBusEnabled();
bool setAccessibilityBusEnabled(bool enabled);

class AtspiAccessibility final : public AccessibilityService {
public:
    // `workspace` names the application in front; it must outlive this.
    explicit AtspiAccessibility(Workspace& workspace);

    [[nodiscard]] bool isEnabled() override;
    bool setEnabled(bool enabled) override;
    [[nodiscard]] std::unique_ptr<AccessibleElement> focusedElement() override;

private:
    Workspace& workspace_;
};

}  // namespace platform
