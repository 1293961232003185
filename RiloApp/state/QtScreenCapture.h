// The main display's picture for screenshot analysis, taken through Qt: the
// primary screen only (not the whole desktop of several monitors), encoded as
// JPEG. Needs a running QGuiApplication; called on its thread.
#pragma once

#include "RiloApp/state/ScreenCapture.h"

namespace rilo {

class QtScreenCapture final : public ScreenCapture {
public:
    std::optional<std::vector<std::uint8_t>> captureMainDisplayJPEG(double quality) override;
};

}  // namespace rilo
