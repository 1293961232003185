// The real services the application state works with on an X11 desktop: the
// workspace, key monitor and key synthesiser, the accessibility bus, the
// clipboard, the Secret Service, the microphone recorder, both batch engines,
// the text injector, the hot-key manager, the screen's picture and a thread
// for the timers that need not wake the main thread. Made once
// at start on the main thread, after the QApplication; the application state
// made from them must go before they do. The services that hold X
// connections of their own connect when first used, or at
// openDisplayConnections(), so that the first window does not wait for them.
#pragma once

#include <memory>

#include "RiloApp/state/AppState.h"
#include "accessibility/HotkeyManager.h"
#include "accessibility/TextInjector.h"
#include "audio/AudioRecorder.h"
#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/DeferredDesktop.h"
#include "platform/desktop/QtClipboard.h"
#include "platform/desktop/X11ActivationWatcher.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/desktop/XKeyMonitor.h"
#include "platform/desktop/XKeySynthesizer.h"
#include "platform/foundation/SchedulerThread.h"
#include "platform/foundation/SecretStore.h"

class QSettings;

namespace rilo {

class DesktopServices {
public:
    explicit DesktopServices(platform::Scheduler& scheduler);
    ~DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // The state's services over these parts; `apiClient`, `notifications`
    // and `settings` are the application's shared ones.
    [[nodiscard]] AppState::Services appStateServices(WebServicePort& apiClient,
                                                      platform::NotificationCenter& notifications,
                                                      const QSettings& settings);

    // Opens the X connections not opened yet, on the main thread. Throws
    // DesktopError when the display lacks what they need; a service that
    // could not connect then answers every other use as unavailable.
    void openDisplayConnections();

    [[nodiscard]] platform::Workspace& workspace() { return workspace_; }
    [[nodiscard]] platform::ActivationWatcher& activations() { return activations_; }

private:
    platform::Scheduler& scheduler_;
    platform::SchedulerThread pollThread_;  // the Accessibility poller's ticks
    platform::DeferredWorkspace workspace_{[] { return std::make_unique<platform::X11Workspace>(); }};
    platform::DeferredActivationWatcher activations_{
        [this] { return std::make_unique<platform::X11ActivationWatcher>(workspace_); }};
    std::unique_ptr<platform::SecretStore> secrets_;
    platform::QtClipboard clipboard_;
    platform::AtspiAccessibility accessibility_{workspace_};
    platform::DeferredKeySynthesizer keys_{[this] { return std::make_unique<platform::XKeySynthesizer>(workspace_); }};
    platform::DeferredKeyMonitor keyMonitor_{[] { return std::make_unique<platform::XKeyMonitor>(); }};
    TextInjector injector_;
    HotkeyManager hotkeys_;
    AudioRecorder recorder_;
};

}  // namespace rilo
