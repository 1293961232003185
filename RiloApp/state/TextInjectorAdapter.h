// Puts the desktop's text injector behind the port the application state
// drives (insertion, the Return key, the selection for Ask mode).
#pragma once

#include "RiloApp/state/DictationInjector.h"
#include "accessibility/TextInjector.h"

namespace rilo {

class TextInjectorAdapter final : public DictationInjector {
public:
    explicit TextInjectorAdapter(TextInjector& injector) : injector_(injector) {}

    void injectText(const std::string& text) override { injector_.injectText(text); }
    void injectViaClipboard(const std::string& text) override { injector_.injectViaClipboard(text); }
    AppContext getFocusedAppContext() override { return injector_.getFocusedAppContext(); }
    bool hasAccessibilityPermission() override { return injector_.hasAccessibilityPermission(); }
    void requestAccessibilityPermission() override { injector_.requestAccessibilityPermission(); }
    bool simulateEnter() override { return injector_.simulateEnter(); }
    void captureSelectedTextViaClipboard(std::function<void(std::optional<std::string>)> completion) override {
        injector_.captureSelectedTextViaClipboard(std::move(completion));
    }

private:
    TextInjector& injector_;
};

}  // namespace rilo
