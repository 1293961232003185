// XInput 2 raw events and key grabs, read on the monitor's own thread.
#include "platform/desktop/XKeyMonitor.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/desktop/DesktopError.h"
#include "platform/desktop/KeyCodes.h"
#include "platform/desktop/KeyTranslator.h"
#include "platform/desktop/XDisplay.h"

namespace platform {

namespace {

constexpr std::uint64_t kCombinationFlags = kFlagShift | kFlagControl | kFlagOption | kFlagCommand;

class EventFd {
public:
    EventFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw DesktopError("Cannot create the key monitor's wake-up descriptor");
    }
    ~EventFd() { close(fd_); }
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;
    [[nodiscard]] int fd() const { return fd_; }
    void signal() const {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(fd_, &one, sizeof one);
    }
    void drain() const {
        std::uint64_t count;
        [[maybe_unused]] auto read_ = read(fd_, &count, sizeof count);
    }

private:
    int fd_;
};

unsigned int xModifiers(std::uint64_t flags) {
    unsigned int mask = 0;
    if (flags & kFlagShift) mask |= ShiftMask;
    if (flags & kFlagControl) mask |= ControlMask;
    if (flags & kFlagOption) mask |= Mod1Mask;
    if (flags & kFlagCommand) mask |= Mod4Mask;
    return mask;
}

struct ActiveGrab {
    KeyCombination combination;
    KeyCode xKeyCode;
    unsigned int xModifiers;
};

}  // namespace

struct XKeyMonitor::Impl {
    DisplayHandle display;
    Window root = 0;
    int xinputOpcode = 0;
    unsigned int numLockMask = 0;
    EventFd wake;
    std::atomic<bool> stopping{false};

    std::mutex commandsMutex;
    std::deque<std::packaged_task<bool()>> commands;

    std::mutex handlerMutex;
    Handler handler;

    // Only touched on the monitor thread.
    KeyTranslator translator;
    std::vector<ActiveGrab> grabs;

    std::thread thread;

    explicit Impl(const char* displayName) : display(openDisplay(displayName)) {
        Display* dpy = display.get();
        root = DefaultRootWindow(dpy);
        int event = 0;
        int error = 0;
        // 2.1 and later deliver raw events also while a grab is active.
        int major = 2;
        int minor = 2;
        if (!XQueryExtension(dpy, "XInputExtension", &xinputOpcode, &event, &error) ||
            XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) {
            throw DesktopError("The X server has no XInput 2.2; global hot keys are unavailable");
        }
        std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
        XISetMask(bits.data(), XI_RawKeyPress);
        XISetMask(bits.data(), XI_RawKeyRelease);
        // A click or drag with the right Control key held ends its Fn role.
        XISetMask(bits.data(), XI_RawButtonPress);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(bits.size()), bits.data()};
        XISelectEvents(dpy, root, &mask, 1);
        numLockMask = findNumLockMask();
        XSync(dpy, False);
        thread = std::thread([this] { run(); });
    }

    ~Impl() {
        stopping = true;
        wake.signal();
        if (thread.joinable()) thread.join();
    }

    unsigned int findNumLockMask() {
        Display* dpy = display.get();
        const KeyCode numLock = XKeysymToKeycode(dpy, XK_Num_Lock);
        XModifierKeymap* map = XGetModifierMapping(dpy);
        unsigned int result = 0;
        if (map != nullptr) {
            for (int modifier = 0; modifier < 8; ++modifier) {
                for (int k = 0; k < map->max_keypermod; ++k) {
                    if (numLock != 0 && map->modifiermap[modifier * map->max_keypermod + k] == numLock) {
                        result = 1u << modifier;
                    }
                }
            }
            XFreeModifiermap(map);
        }
        return result == 0 ? Mod2Mask : result;
    }

    std::array<unsigned int, 4> lockVariants() const {
        return {0u, static_cast<unsigned int>(LockMask), numLockMask, LockMask | numLockMask};
    }

    void deliver(const KeyEvent& event) {
        std::lock_guard lock(handlerMutex);
        if (handler) handler(event);
    }

    bool isGrabbed(const KeyEvent& event) const {
        return std::any_of(grabs.begin(), grabs.end(), [&](const ActiveGrab& grab) {
            return grab.combination.keyCode == event.keyCode &&
                   grab.combination.flags == (event.flags & kCombinationFlags);
        });
    }

    void handleRaw(const XIRawEvent& raw) {
        Display* dpy = display.get();
        const KeySym keysym = XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(raw.detail), 0, 0);
        std::vector<KeyEvent> events;
        if (raw.evtype == XI_RawKeyPress) {
            if (raw.flags & XIKeyRepeat) return;
            events = translator.press(keysym);
        } else {
            events = translator.release(keysym);
        }
        for (const auto& event : events) {
            // The grab reports this press itself, as swallowed.
            if (event.kind == KeyEvent::Kind::keyDown && isGrabbed(event)) continue;
            deliver(event);
        }
    }

    void handleGrabbedPress(const XKeyEvent& press) {
        // Only the key modifiers count: not the lock keys, nor mouse buttons.
        constexpr unsigned int kKeyModifiers =
            ShiftMask | LockMask | ControlMask | Mod1Mask | Mod2Mask | Mod3Mask | Mod4Mask | Mod5Mask;
        const unsigned int state = press.state & kKeyModifiers & ~(LockMask | numLockMask);
        for (const auto& grab : grabs) {
            if (grab.xKeyCode == press.keycode && grab.xModifiers == state) {
                deliver({KeyEvent::Kind::grabbedKeyDown, grab.combination.keyCode, grab.combination.flags});
                return;
            }
        }
    }

    void releaseGrabs() {
        Display* dpy = display.get();
        for (const auto& grab : grabs) {
            for (unsigned int variant : lockVariants()) {
                XUngrabKey(dpy, grab.xKeyCode, grab.xModifiers | variant, root);
            }
        }
        grabs.clear();
        XSync(dpy, False);
    }

    bool applyGrabs(const std::vector<KeyCombination>& combinations) {
        Display* dpy = display.get();
        releaseGrabs();
        bool allGrabbed = true;
        for (const auto& combination : combinations) {
            const auto keysym = keysymForKeyCode(combination.keyCode);
            const KeyCode xKeyCode = keysym ? XKeysymToKeycode(dpy, *keysym) : 0;
            if (xKeyCode == 0) {
                allGrabbed = false;
                continue;
            }
            const ActiveGrab grab{combination, xKeyCode, xModifiers(combination.flags)};
            int error = 0;
            {
                XErrorTrap trap(dpy);
                for (unsigned int variant : lockVariants()) {
                    XGrabKey(dpy, xKeyCode, grab.xModifiers | variant, root, False, GrabModeAsync, GrabModeAsync);
                }
                error = trap.sync();
            }
            if (error != 0) {
                // Another client holds it: undo the variants we did get.
                for (unsigned int variant : lockVariants()) XUngrabKey(dpy, xKeyCode, grab.xModifiers | variant, root);
                XSync(dpy, False);
                allGrabbed = false;
                continue;
            }
            grabs.push_back(grab);
        }
        return allGrabbed;
    }

    void runCommands() {
        std::deque<std::packaged_task<bool()>> pending;
        {
            std::lock_guard lock(commandsMutex);
            pending.swap(commands);
        }
        for (auto& command : pending) command();
    }

    void run() {
        Display* dpy = display.get();
        while (!stopping) {
            runCommands();
            while (XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                if (event.type == GenericEvent && event.xcookie.extension == xinputOpcode &&
                    XGetEventData(dpy, &event.xcookie)) {
                    if (event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawKeyRelease) {
                        handleRaw(*static_cast<XIRawEvent*>(event.xcookie.data));
                    } else if (event.xcookie.evtype == XI_RawButtonPress) {
                        for (const auto& translated : translator.pointerPress()) deliver(translated);
                    }
                    XFreeEventData(dpy, &event.xcookie);
                } else if (event.type == KeyPress) {
                    handleGrabbedPress(event.xkey);
                } else if (event.type == MappingNotify) {
                    XRefreshKeyboardMapping(&event.xmapping);
                }
            }
            std::array<pollfd, 2> fds{pollfd{ConnectionNumber(dpy), POLLIN, 0}, pollfd{wake.fd(), POLLIN, 0}};
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
            if (fds[1].revents & POLLIN) wake.drain();
            if (fds[0].revents & (POLLERR | POLLHUP)) break;
        }
        releaseGrabs();
        // Anyone still waiting for a command learns that it did not happen,
        // and nobody queues one after this.
        std::lock_guard lock(commandsMutex);
        stopping = true;
        commands.clear();
    }

    bool submit(std::function<bool()> work) {
        std::packaged_task<bool()> task(std::move(work));
        auto result = task.get_future();
        {
            std::lock_guard lock(commandsMutex);
            if (stopping) return false;
            commands.push_back(std::move(task));
        }
        wake.signal();
        try {
            return result.get();
        } catch (const std::future_error&) {
            return false;
        }
    }
};

XKeyMonitor::XKeyMonitor(const char* displayName) : impl_(std::make_unique<Impl>(displayName)) {}

XKeyMonitor::~XKeyMonitor() = default;

void XKeyMonitor::setHandler(Handler handler) {
    std::lock_guard lock(impl_->handlerMutex);
    impl_->handler = std::move(handler);
}

bool XKeyMonitor::setGrabs(const std::vector<KeyCombination>& combinations) {
    return impl_->submit([this, combinations] { return impl_->applyGrabs(combinations); });
}

}  // namespace platform
