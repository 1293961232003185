// Key synthesis of an X11 session through the XTest extension.
#pragma once

#include <memory>

#include "platform/desktop/KeySynthesizer.h"

namespace platform {

class Workspace;

class XKeySynthesizer final : public KeySynthesizer {
public:
    // `workspace` tells whether a terminal is in front; it must outlive this.
    // Throws DesktopError without an X display.
    explicit XKeySynthesizer(Workspace& workspace, const char* displayName = nullptr);
    ~XKeySynthesizer() override;

    [[nodiscard]] bool isUsable() override;
    bool postKey(std::uint16_t keyCode, std::uint64_t flags, bool down) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether XTest is usable on `displayName` ($DISPLAY when null).
[[nodiscard]] bool xtestUsable(const char* displayName = nullptr);

}  // namespace platform
