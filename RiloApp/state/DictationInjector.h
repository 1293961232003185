// Text insertion as dictation, Ask mode and the settings need it: the
// injector's common interface plus the Return key after a dictation and the
// capture of the selection for Ask mode. TextInjectorAdapter puts the real
// injector behind it; tests hand in a fake that records what it was given.
// Every call is made on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "accessibility/TextInjectorProtocol.h"

namespace rilo {

class DictationInjector : public TextInjectorProtocol {
public:
    // Presses Return in the application in front; false when it could not.
    virtual bool simulateEnter() = 0;
    // Copies the selection of the application in front and hands it to
    // `completion` on the main thread (nothing when none could be read).
    virtual void captureSelectedTextViaClipboard(std::function<void(std::optional<std::string>)> completion) = 0;
};

}  // namespace rilo
