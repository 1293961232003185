// EWMH and /proc reads behind the workspace. Meeting detection lists the
// running applications every few seconds on the main thread, and every
// answer the X server sends back wakes that thread. So the workspace keeps
// what the server told it: the window list and each listed window's
// identity. It asks the server to tell it of every change to them (property
// notices on the root window and on each listed window, and the windows'
// destruction) and reads those notices, without waiting, at the start of each
// call: a call forgets what changed and asks again for that alone, in one
// batch. A listing in which nothing changed asks the server nothing. The
// window in front is read afresh, and the notices read again after it, since
// those who ask have just been told of a change on a connection of their own,
// whose notice may reach this one only with that answer; the titles are read
// afresh too, as they change all the time.
#include "platform/desktop/X11Workspace.h"

#include <signal.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/desktop/DesktopError.h"
#include "platform/desktop/XcbReplies.h"
#include "platform/foundation/FileContents.h"
#include "platform/foundation/Utf8.h"

namespace platform {

namespace {

std::optional<std::string> executableName(int pid) {
    // The process may end while it is read, which gives no name rather than an error.
    auto comm = readFileIfReadable("/proc/" + std::to_string(pid) + "/comm");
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

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const noexcept { xcb_disconnect(connection); }
};

// One window property as the server answered it.
class Property {
public:
    Property() = default;
    Property(xcb_get_property_reply_t* reply, xcb_generic_error_t* error) : reply_(reply), failed_(error != nullptr) {
        std::free(error);
    }

    // The server refused the request: the window has gone meanwhile.
    [[nodiscard]] bool failed() const { return failed_; }

    // 32-bit items, or empty.
    [[nodiscard]] std::vector<std::uint32_t> cardinals() const {
        if (!reply_ || reply_->format != 32) return {};
        const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(reply_.get()));
        return std::vector<std::uint32_t>(items, items + xcb_get_property_value_length(reply_.get()) / 4);
    }
    // 8-bit items as text; nothing when missing, empty or of another type.
    [[nodiscard]] std::optional<std::string> text() const {
        if (!reply_ || reply_->format != 8 || xcb_get_property_value_length(reply_.get()) == 0) return std::nullopt;
        return std::string(static_cast<const char*>(xcb_get_property_value(reply_.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply_.get())));
    }

private:
    std::unique_ptr<xcb_get_property_reply_t, FreeDeleter> reply_;
    bool failed_ = false;
};

// What a window's own properties say about the application behind it.
struct KnownWindow {
    int processIdentifier = 0;
    WindowIdentity identity;  // without what /proc adds
};

}  // namespace

struct X11Workspace::Impl {
    std::mutex mutex;
    std::unique_ptr<xcb_connection_t, ConnectionCloser> connection;
    xcb_window_t root = XCB_NONE;
    xcb_atom_t activeWindow = XCB_NONE, clientList = XCB_NONE, wmPid = XCB_NONE, gtkApplicationId = XCB_NONE,
               kdeDesktopFile = XCB_NONE, netWmName = XCB_NONE;

    // What the server told, until a notice says it changed.
    std::optional<std::vector<std::uint32_t>> clients;  // _NET_CLIENT_LIST
    std::map<std::uint32_t, KnownWindow> known;

    explicit Impl(const char* name) {
        int screenNumber = 0;
        connection.reset(xcb_connect(name, &screenNumber));
        if (xcb_connection_has_error(connection.get()) != 0) {
            throw DesktopError("Cannot open the X display; hot keys, key synthesis and focus need an X11 session");
        }
        auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
        for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
        root = screens.data->root;
        const std::uint32_t rootNotices = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &rootNotices);
        const auto atoms =
            internAtoms<6>(connection.get(), {"_NET_ACTIVE_WINDOW", "_NET_CLIENT_LIST", "_NET_WM_PID",
                                              "_GTK_APPLICATION_ID", "_KDE_NET_WM_DESKTOP_FILE", "_NET_WM_NAME"});
        activeWindow = atoms[0];
        clientList = atoms[1];
        wmPid = atoms[2];
        gtkApplicationId = atoms[3];
        kdeDesktopFile = atoms[4];
        netWmName = atoms[5];
    }

    // Reads the notices that arrived since the last call, without waiting
    // for more, and forgets what they say has changed.
    void catchUp() {
        while (xcb_generic_event_t* raw = xcb_poll_for_event(connection.get())) {
            std::unique_ptr<xcb_generic_event_t, FreeDeleter> event(raw);
            switch (event->response_type & 0x7f) {
                case XCB_PROPERTY_NOTIFY: {
                    const auto* notice = reinterpret_cast<const xcb_property_notify_event_t*>(raw);
                    if (notice->window == root) {
                        if (notice->atom == clientList) clients.reset();
                    } else if (notice->atom == wmPid || notice->atom == gtkApplicationId ||
                               notice->atom == kdeDesktopFile || notice->atom == XCB_ATOM_WM_CLASS) {
                        known.erase(notice->window);
                    }
                    break;
                }
                case XCB_DESTROY_NOTIFY:
                    known.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(raw)->window);
                    break;
                default: break;  // moves, and the errors of notices asked of windows already gone
            }
        }
        checkConnection();
    }

    // A broken connection (the server went away) answers nothing more, which
    // would read as an empty property or an unchanged cache from then on.
    void checkConnection() const {
        if (xcb_connection_has_error(connection.get()) != 0)
            throw DesktopError("The connection to the X display was lost");
    }

    xcb_get_property_cookie_t ask(xcb_window_t window, xcb_atom_t name, xcb_atom_t type, std::uint32_t length) {
        return xcb_get_property(connection.get(), 0, window, name, type, 0, length);
    }
    // The answers to `cookies`, in their order. The server answers in the
    // order it was asked, so once the last answer is in, so are the others.
    std::vector<Property> answers(const std::vector<xcb_get_property_cookie_t>& cookies) {
        std::vector<Property> result(cookies.size());
        for (std::size_t i = cookies.size(); i-- > 0;) {
            xcb_generic_error_t* error = nullptr;
            xcb_get_property_reply_t* reply = xcb_get_property_reply(connection.get(), cookies[i], &error);
            result[i] = Property(reply, error);
        }
        checkConnection();
        return result;
    }

    const std::vector<std::uint32_t>& clientWindows() {
        if (!clients) {
            clients = answers({ask(root, clientList, XCB_ATOM_WINDOW, 4096)}).front().cardinals();
            // Windows no longer listed are asked about again should they return.
            std::erase_if(known, [this](const auto& entry) {
                return std::find(clients->begin(), clients->end(), entry.first) == clients->end();
            });
        }
        return *clients;
    }

    std::uint32_t activeClientWindow() {
        const auto windows = answers({ask(root, activeWindow, XCB_ATOM_WINDOW, 1)}).front().cardinals();
        return windows.empty() ? 0 : windows.front();
    }

    // What `windows` say about themselves, asked of the server, in one
    // batch, only for those not known yet; null for a window that has gone.
    std::vector<const KnownWindow*> knownWindows(const std::vector<std::uint32_t>& windows) {
        std::vector<std::uint32_t> unknown;
        for (const auto window : windows)
            if (!known.count(window) && std::find(unknown.begin(), unknown.end(), window) == unknown.end())
                unknown.push_back(window);
        // Notices first, so that no change after the answers goes unheard.
        const std::uint32_t notices = XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        std::vector<xcb_get_property_cookie_t> cookies;
        for (const auto window : unknown) {
            xcb_change_window_attributes(connection.get(), window, XCB_CW_EVENT_MASK, &notices);
            cookies.push_back(ask(window, wmPid, XCB_ATOM_CARDINAL, 1));
            cookies.push_back(ask(window, gtkApplicationId, XCB_GET_PROPERTY_TYPE_ANY, 1024));
            cookies.push_back(ask(window, kdeDesktopFile, XCB_GET_PROPERTY_TYPE_ANY, 1024));
            cookies.push_back(ask(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 2048));
        }
        const auto properties = answers(cookies);
        for (std::size_t i = 0; i < unknown.size(); ++i) {
            const Property* answered = &properties[i * 4];
            if (answered[3].failed()) continue;
            KnownWindow window;
            if (auto pids = answered[0].cardinals(); !pids.empty())
                window.processIdentifier = static_cast<int>(pids.front());
            window.identity.gtkApplicationId = answered[1].text();
            window.identity.desktopFileId = answered[2].text();
            if (auto both = answered[3].text()) {
                // "instance\0class\0"; a class missing after the instance reads as empty.
                const auto end = both->find('\0');
                window.identity.wmClassInstance = both->substr(0, end);
                window.identity.wmClassName =
                    end == std::string::npos ? std::string() : std::string(both->c_str() + end + 1);
            }
            known[unknown[i]] = std::move(window);
        }
        std::vector<const KnownWindow*> result;
        for (const auto window : windows) {
            const auto entry = known.find(window);
            result.push_back(entry == known.end() ? nullptr : &entry->second);
        }
        return result;
    }

    // The application behind a window, with what its process tells now.
    static RunningApplication application(std::uint32_t window, const KnownWindow& known) {
        RunningApplication application;
        application.window = window;
        application.processIdentifier = known.processIdentifier;
        WindowIdentity identity = known.identity;
        if (application.processIdentifier > 0) {
            const std::string proc = "/proc/" + std::to_string(application.processIdentifier);
            if (!identity.desktopFileId) {
                if (auto environment = readFileIfReadable(proc + "/environ")) {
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

    // The listed windows of a process.
    std::vector<std::uint32_t> windowsOf(int processIdentifier) {
        const auto windows = clientWindows();
        const auto described = knownWindows(windows);
        std::vector<std::uint32_t> result;
        for (std::size_t i = 0; i < windows.size(); ++i)
            if (described[i] && described[i]->processIdentifier == processIdentifier) result.push_back(windows[i]);
        return result;
    }
};

X11Workspace::X11Workspace(const char* displayName) : impl_(std::make_unique<Impl>(displayName)) {}

X11Workspace::~X11Workspace() = default;

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp();
    const auto window = impl_->activeClientWindow();
    // A change the server made before it answered came with the answer, and
    // the one asking may have been told of it already.
    impl_->catchUp();
    if (window == 0) return std::nullopt;
    const auto* known = impl_->knownWindows({window}).front();
    if (!known) return std::nullopt;
    return Impl::application(window, *known);
}

std::vector<RunningApplication> X11Workspace::runningApplications() {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp();
    const auto windows = impl_->clientWindows();
    const auto described = impl_->knownWindows(windows);
    std::vector<RunningApplication> applications;
    std::set<int> seenProcesses;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (!described[i]) continue;
        const int process = described[i]->processIdentifier;
        if (process > 0 && !seenProcesses.insert(process).second) continue;
        applications.push_back(Impl::application(windows[i], *described[i]));
    }
    return applications;
}

bool X11Workspace::activate(const RunningApplication& application) {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp();
    auto target = static_cast<std::uint32_t>(application.window);
    if (target == 0 && application.processIdentifier > 0) {
        const auto windows = impl_->windowsOf(application.processIdentifier);
        if (!windows.empty()) target = windows.back();
    }
    if (target == 0) return false;
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.window = target;
    event.type = impl_->activeWindow;
    event.format = 32;
    event.data.data32[0] = 2;  // a request on the user's behalf, which window managers honour
    event.data.data32[1] = XCB_CURRENT_TIME;
    const auto cookie =
        xcb_send_event_checked(impl_->connection.get(), 0, impl_->root,
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char*>(&event));
    std::unique_ptr<xcb_generic_error_t, FreeDeleter> error(xcb_request_check(impl_->connection.get(), cookie));
    impl_->checkConnection();
    return error == nullptr;
}

std::vector<std::string> X11Workspace::windowTitles(const RunningApplication& application) {
    std::lock_guard lock(impl_->mutex);
    impl_->catchUp();
    std::vector<std::uint32_t> windows;
    if (application.processIdentifier > 0) {
        windows = impl_->windowsOf(application.processIdentifier);
    } else if (application.window != 0) {
        windows.push_back(static_cast<std::uint32_t>(application.window));
    }
    // _NET_WM_NAME, else WM_NAME; both asked for at once.
    std::vector<xcb_get_property_cookie_t> cookies;
    for (const auto window : windows) {
        cookies.push_back(impl_->ask(window, impl_->netWmName, XCB_GET_PROPERTY_TYPE_ANY, 1024));
        cookies.push_back(impl_->ask(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 1024));
    }
    const auto names = impl_->answers(cookies);
    std::vector<std::string> titles;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        auto title = names[2 * i].text();
        if (!title) title = names[2 * i + 1].text();
        if (title && !title->empty() && isValidUTF8(*title)) titles.push_back(std::move(*title));
    }
    return titles;
}

}  // namespace platform
