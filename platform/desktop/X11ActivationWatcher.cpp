// Property events of the root window, read when the connection has data.
#include "platform/desktop/X11ActivationWatcher.h"

#include <cstdint>
#include <map>

// clang-format off
// Qt first: Xlib's macros (Bool, Status) break its headers.
#include <QSocketNotifier>
#include <X11/Xlib.h>
#include "platform/desktop/XDisplay.h"
// clang-format on

namespace platform {

struct X11ActivationWatcher::Impl {
    Workspace& workspace;
    DisplayHandle display;
    Atom activeWindow = None;
    std::unique_ptr<QSocketNotifier> notifier;
    std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
    std::uint64_t nextHandler = 0;
    unsigned long lastWindow = 0;

    Impl(Workspace& workspace, const char* displayName) : workspace(workspace), display(openDisplay(displayName)) {
        Display* dpy = display.get();
        activeWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        XSelectInput(dpy, DefaultRootWindow(dpy), PropertyChangeMask);
        XSync(dpy, False);
        if (auto front = workspace.frontmostApplication()) lastWindow = front->window;
        notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] { readEvents(); });
    }

    void readEvents() {
        Display* dpy = display.get();
        bool activeChanged = false;
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == PropertyNotify && event.xproperty.atom == activeWindow) activeChanged = true;
        }
        if (!activeChanged) return;
        // The window manager rewrites the property also when the same window
        // stays active; only a different window is an activation.
        const auto front = workspace.frontmostApplication();
        const unsigned long window = front ? front->window : 0;
        if (window == lastWindow) return;
        lastWindow = window;
        const auto current = handlers;  // a handler may end its own subscription
        for (const auto& [id, handler] : current) (*handler)(front);
    }
};

X11ActivationWatcher::X11ActivationWatcher(Workspace& workspace, const char* displayName)
    : impl_(std::make_shared<Impl>(workspace, displayName)) {}

X11ActivationWatcher::~X11ActivationWatcher() = default;

Subscription X11ActivationWatcher::observe(Handler handler) {
    const std::uint64_t id = impl_->nextHandler++;
    impl_->handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
    return Subscription([weak = std::weak_ptr<Impl>(impl_), id] {
        if (auto impl = weak.lock()) impl->handlers.erase(id);
    });
}

}  // namespace platform
