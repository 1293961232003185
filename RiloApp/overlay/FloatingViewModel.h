// What the floating orb shows: its display mode and one line of text. The
// floating indicator controller sets both; the orb view observes them.
#pragma once

#include <string>

#include "platform/foundation/Published.h"

namespace rilo {

// The orb's look: a colour, a symbol and an animation per mode. The
// controller never sets `idle`; it is only the starting value.
enum class OrbMode { idle, recording, askListening, processing, done, meetingRecording };

struct FloatingViewModel {
    platform::Published<OrbMode> mode{OrbMode::idle};
    platform::Published<std::string> label{std::string()};
};

}  // namespace rilo
