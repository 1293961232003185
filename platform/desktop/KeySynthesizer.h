// Synthesised key presses into the focused application: paste, copy and
// Return after a dictation. Key codes and flags are those of KeyCodes.h; the
// Command flag becomes the paste-and-copy modifier of the application in front
// (Control, or Control+Shift in terminals).
#pragma once

#include <cstdint>

namespace platform {

class KeySynthesizer {
public:
    virtual ~KeySynthesizer() = default;
    // Whether synthesised keys can be posted at all in this session.
    [[nodiscard]] virtual bool isUsable() = 0;
    // Posts the key going down (with the flags' modifiers pressed first) or
    // going up (the modifiers released after it). False when nothing was posted.
    virtual bool postKey(std::uint16_t keyCode, std::uint64_t flags, bool down) = 0;
};

}  // namespace platform
