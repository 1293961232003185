// The picture of the main display that screenshot analysis sends: the whole
// display encoded as JPEG. The desktop implementation belongs to the
// application (it needs the display server and an image encoder); tests hand
// in a fake. Called on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace rilo {

class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The JPEG bytes of the main display at `quality` (0 to 1), or nothing
    // when the display could not be read or encoded.
    [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> captureMainDisplayJPEG(double quality) = 0;
};

}  // namespace rilo
