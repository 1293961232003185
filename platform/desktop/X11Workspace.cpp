// EWMH and /proc reads behind the workspace.
#include "platform/desktop/X11Workspace.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/desktop/XDisplay.h"
#include "platform/foundation/Utf8.h"

namespace platform {

namespace {

struct XFreeDeleter {
    void operator()(void* data) const noexcept {
        if (data != nullptr) XFree(data);
    }
};

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content;
}

std::optional<std::string> executableName(int pid) {
    auto comm = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!comm) return std::nullopt;
    while (!comm->empty() && (comm->back() == '\n' || comm->back() == ' ')) comm->pop_back();
    if (comm->empty()) return std::nullopt;
    return comm;
}

// A window can outlive its process: one that crashed, or a client on another
// machine whose process number means nothing here (that one reads as alive).
bool processGone(int pid) {
    return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

struct X11Workspace::Impl {
    std::mutex mutex;
    DisplayHandle display;
    Window root;
    Atom activeWindow, clientList, wmPid, gtkApplicationId, kdeDesktopFile, utf8String, netWmName;

    explicit Impl(const char* name) : display(openDisplay(name)) {
        Display* dpy = display.get();
        root = DefaultRootWindow(dpy);
        activeWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
        clientList = XInternAtom(dpy, "_NET_CLIENT_LIST", False);
        wmPid = XInternAtom(dpy, "_NET_WM_PID", False);
        gtkApplicationId = XInternAtom(dpy, "_GTK_APPLICATION_ID", False);
        kdeDesktopFile = XInternAtom(dpy, "_KDE_NET_WM_DESKTOP_FILE", False);
        utf8String = XInternAtom(dpy, "UTF8_STRING", False);
        netWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    }

    struct PropertyValue {
        std::unique_ptr<unsigned char, XFreeDeleter> data;
        int format = 0;
        unsigned long count = 0;
    };

    // One window property as the server holds it; no data when it is missing
    // or the window went away meanwhile.
    PropertyValue property(Window window, Atom name, Atom type, long maxLength) {
        Atom actualType = None;
        unsigned long remaining = 0;
        unsigned char* raw = nullptr;
        PropertyValue value;
        XErrorTrap trap(display.get());
        const int status = XGetWindowProperty(display.get(), window, name, 0, maxLength, False, type, &actualType,
                                              &value.format, &value.count, &remaining, &raw);
        value.data.reset(raw);
        if (trap.sync() != 0 || status != Success) value.data.reset();
        return value;
    }

    // The property's items (32-bit ones come as longs), or empty.
    std::vector<unsigned long> cardinals(Window window, Atom name, Atom type) {
        const PropertyValue value = property(window, name, type, 4096);
        if (value.format != 32 || !value.data) return {};
        const auto* items = reinterpret_cast<const unsigned long*>(value.data.get());
        return std::vector<unsigned long>(items, items + value.count);
    }

    std::optional<std::string> text(Window window, Atom name) {
        const PropertyValue value = property(window, name, AnyPropertyType, 1024);
        if (value.format != 8 || !value.data || value.count == 0) return std::nullopt;
        return std::string(reinterpret_cast<const char*>(value.data.get()), value.count);
    }

    // _NET_WM_NAME, else WM_NAME; nothing when empty or not valid UTF-8.
    std::optional<std::string> title(Window window) {
        auto name = text(window, netWmName);
        if (!name) name = text(window, XA_WM_NAME);
        if (!name || name->empty() || !isValidUTF8(*name)) return std::nullopt;
        return name;
    }

    std::optional<RunningApplication> describe(Window window) {
        RunningApplication application;
        application.window = window;
        if (auto pids = cardinals(window, wmPid, XA_CARDINAL); !pids.empty()) {
            application.processIdentifier = static_cast<int>(pids.front());
        }
        WindowIdentity identity;
        identity.gtkApplicationId = text(window, gtkApplicationId);
        identity.desktopFileId = text(window, kdeDesktopFile);
        XClassHint hint{nullptr, nullptr};
        {
            XErrorTrap trap(display.get());
            if (XGetClassHint(display.get(), window, &hint) != 0) {
                std::unique_ptr<char, XFreeDeleter> instance(hint.res_name);
                std::unique_ptr<char, XFreeDeleter> name(hint.res_class);
                if (instance) identity.wmClassInstance = std::string(instance.get());
                if (name) identity.wmClassName = std::string(name.get());
            }
            if (trap.sync() != 0) return std::nullopt;
        }
        if (application.processIdentifier > 0) {
            const std::string proc = "/proc/" + std::to_string(application.processIdentifier);
            if (!identity.desktopFileId) {
                if (auto environment = readFile(proc + "/environ")) {
                    identity.desktopFileId = desktopFileIdFromEnvironment(*environment);
                }
            }
            identity.executableName = executableName(application.processIdentifier);
            application.isTerminated = processGone(application.processIdentifier);
        }
        application.bundleIdentifier = applicationIdentity(identity);
        application.localizedName = applicationName(identity);
        return application;
    }
};

X11Workspace::X11Workspace(const char* displayName) : impl_(std::make_unique<Impl>(displayName)) {}

X11Workspace::~X11Workspace() = default;

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    std::lock_guard lock(impl_->mutex);
    const auto active = impl_->cardinals(impl_->root, impl_->activeWindow, XA_WINDOW);
    if (active.empty() || active.front() == 0) return std::nullopt;
    return impl_->describe(active.front());
}

std::vector<RunningApplication> X11Workspace::runningApplications() {
    std::lock_guard lock(impl_->mutex);
    std::vector<RunningApplication> applications;
    std::set<int> seenProcesses;
    for (unsigned long window : impl_->cardinals(impl_->root, impl_->clientList, XA_WINDOW)) {
        auto application = impl_->describe(window);
        if (!application) continue;
        if (application->processIdentifier > 0 && !seenProcesses.insert(application->processIdentifier).second) {
            continue;
        }
        applications.push_back(std::move(*application));
    }
    return applications;
}

bool X11Workspace::activate(const RunningApplication& application) {
    std::lock_guard lock(impl_->mutex);
    Window target = application.window;
    if (target == 0 && application.processIdentifier > 0) {
        for (unsigned long window : impl_->cardinals(impl_->root, impl_->clientList, XA_WINDOW)) {
            auto pids = impl_->cardinals(window, impl_->wmPid, XA_CARDINAL);
            if (!pids.empty() && static_cast<int>(pids.front()) == application.processIdentifier) target = window;
        }
    }
    if (target == 0) return false;
    Display* dpy = impl_->display.get();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = impl_->activeWindow;
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a request on the user's behalf, which window managers honour
    event.xclient.data.l[1] = CurrentTime;
    XErrorTrap trap(dpy);
    XSendEvent(dpy, impl_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    return trap.sync() == 0;
}

std::vector<std::string> X11Workspace::windowTitles(const RunningApplication& application) {
    std::lock_guard lock(impl_->mutex);
    std::vector<unsigned long> windows;
    if (application.processIdentifier > 0) {
        for (unsigned long window : impl_->cardinals(impl_->root, impl_->clientList, XA_WINDOW)) {
            auto pids = impl_->cardinals(window, impl_->wmPid, XA_CARDINAL);
            if (!pids.empty() && static_cast<int>(pids.front()) == application.processIdentifier)
                windows.push_back(window);
        }
    } else if (application.window != 0) {
        windows.push_back(application.window);
    }
    std::vector<std::string> titles;
    for (unsigned long window : windows)
        if (auto title = impl_->title(window)) titles.push_back(std::move(*title));
    return titles;
}

}  // namespace platform
