// What the dictation controller needs of text insertion, so that it can be
// handed a fake: insert through the accessibility interface, insert through
// the clipboard, the application in front, and the permission it all rests on.
#pragma once

#include <string>

#include "core/AppContext.h"

namespace rilo {

class TextInjectorProtocol {
public:
    virtual ~TextInjectorProtocol() = default;
    // Throws RiloError (accessibilityDenied or injectionFailed).
    virtual void injectText(const std::string& text) = 0;
    virtual void injectViaClipboard(const std::string& text) = 0;
    [[nodiscard]] virtual AppContext getFocusedAppContext() = 0;
    [[nodiscard]] virtual bool hasAccessibilityPermission() = 0;
    virtual void requestAccessibilityPermission() = 0;
};

}  // namespace rilo
