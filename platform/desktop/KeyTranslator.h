// Turns the keyboard's raw presses and releases into the key events of
// KeyMonitor: it keeps the modifier state itself (raw events carry none) and
// decides when the right Control key counts as the Fn key: from the moment it
// goes down while no other key is down, until any key other than Space or a
// mouse button is pressed with it, after which it is an ordinary Control key.
#pragma once

#include <set>
#include <vector>

#include "platform/desktop/KeyMonitor.h"

namespace platform {

class KeyTranslator {
public:
    // One press or release of the key with this keysym; auto-repeated presses
    // of a key that is already down give nothing.
    [[nodiscard]] std::vector<KeyEvent> press(unsigned long keysym);
    [[nodiscard]] std::vector<KeyEvent> release(unsigned long keysym);
    // A mouse button went down: a Control+click or a drag, never an Fn hold.
    [[nodiscard]] std::vector<KeyEvent> pointerPress();

    // The modifier flags as they stand now.
    [[nodiscard]] std::uint64_t flags() const;
    void reset();

private:
    // Lets the Fn stand-in go while the right Control key stays down as
    // Control; adds the resulting event, if any, to `events`.
    void endFunctionStandIn(std::vector<KeyEvent>& events);

    std::set<unsigned long> down_;
    bool functionAlone_ = false;
};

}  // namespace platform
