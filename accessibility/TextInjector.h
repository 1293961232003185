// Carries dictated text into the field the user is typing in, in whatever
// application is in front: first through the accessibility interface, writing
// at the selection or the caret of the focused element, else through the
// clipboard and a synthesised paste, after which the clipboard's previous
// contents come back. It also presses Return, captures the selection with a
// synthesised copy, and names the application in front. All of it runs on the
// main thread; the desktop's services are handed in, so tests can fake them.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "accessibility/TextInjectorProtocol.h"
#include "platform/desktop/Accessibility.h"
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/KeySynthesizer.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class TextInjector final : public TextInjectorProtocol {
public:
    // Blocks the calling thread for the pauses between synthesised keys.
    using Sleep = std::function<void(platform::Seconds)>;

    // Every service must outlive the injector. `sleep` defaults to a real sleep.
    TextInjector(platform::AccessibilityService& accessibility, platform::Clipboard& clipboard,
                 platform::KeySynthesizer& keys, platform::Workspace& workspace, platform::Scheduler& scheduler,
                 Sleep sleep = nullptr);
    ~TextInjector() override;
    TextInjector(const TextInjector&) = delete;
    TextInjector& operator=(const TextInjector&) = delete;

    [[nodiscard]] bool hasAccessibilityPermission() override;
    // Switches the session's assistive technologies on; explaining that to the
    // user is the caller's part.
    void requestAccessibilityPermission() override;
    void injectText(const std::string& text) override;
    void injectViaClipboard(const std::string& text) override;
    bool simulateEnter();
    // Copies the selection of the application in front and hands it to
    // `completion` on the scheduler's thread about 0.32 s later (nothing when
    // no selection could be read). Returns at once.
    void captureSelectedTextViaClipboard(std::function<void(std::optional<std::string>)> completion);
    [[nodiscard]] std::optional<std::string> getSelectedText();
    void replaceSelectedText(const std::string& text);
    [[nodiscard]] AppContext getFocusedAppContext() override;

private:
    bool trySetValue(platform::AccessibleElement& element, const std::string& text);
    bool simulatePaste();
    bool pressKey(std::uint16_t keyCode, std::uint64_t flags);
    std::optional<std::string> getSelectedTextViaAX();
    void restoreClipboard();

    platform::AccessibilityService& accessibility_;
    platform::Clipboard& clipboard_;
    platform::KeySynthesizer& keys_;
    platform::Workspace& workspace_;
    platform::Scheduler& scheduler_;
    Sleep sleep_;

    // What a clipboard paste replaced, put back 2 s after the last paste
    // unless someone else has changed the clipboard since.
    struct PendingRestore {
        platform::ClipboardContents previous;
        std::string inserted;
        platform::Subscription timer;
    };
    std::optional<PendingRestore> pendingRestore_;
    std::shared_ptr<TextInjector*> life_;
};

}  // namespace rilo
