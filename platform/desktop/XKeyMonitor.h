// The key monitor of an X11 session: XInput 2 raw key events on the root
// window show every key of every application (raw button presses too, which
// end the Fn stand-in as a key would), and passive key grabs take the
// swallowed combinations away from the focused application. Its X connection
// is read on a thread of its own, which is where the handler runs; the owner
// hops to its main thread itself.
#pragma once

#include <memory>

#include "platform/desktop/KeyMonitor.h"

namespace platform {

class XKeyMonitor final : public KeyMonitor {
public:
    // Connects to `displayName` ($DISPLAY when null) and starts watching.
    // Throws DesktopError without a display or without XInput 2.2.
    explicit XKeyMonitor(const char* displayName = nullptr);
    ~XKeyMonitor() override;
    XKeyMonitor(const XKeyMonitor&) = delete;
    XKeyMonitor& operator=(const XKeyMonitor&) = delete;

    void setHandler(Handler handler) override;
    [[nodiscard]] bool setGrabs(const std::vector<KeyCombination>& combinations) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
