// Starting, watching and ending the application under test.
#include "WrenlyProcess.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/foundation/FileContents.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace testsupport {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path makeScratchRoot() {
    std::string pattern = (fs::temp_directory_path() / "wrenly-app-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

template <typename Condition>
bool pollUntil(Condition condition, std::chrono::milliseconds timeout, const std::source_location& where) {
    return testsupport::waitUntil(condition, timeout, 50ms, where);
}

std::optional<std::string> windowClass(Display* display, Window window) {
    XClassHint hint{nullptr, nullptr};
    if (XGetClassHint(display, window, &hint) == 0) return std::nullopt;
    std::string text = std::string(hint.res_name ? hint.res_name : "") + "/" + (hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    return text;
}

std::optional<unsigned long> windowPid(Display* display, Window window) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                           &data) != Success ||
        data == nullptr)
        return std::nullopt;
    std::optional<unsigned long> pid;
    if (format == 32 && count == 1) pid = *reinterpret_cast<unsigned long*>(data);
    XFree(data);
    return pid;
}

std::vector<Window> children(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, window, &root, &parent, &list, &count) != 0 && list != nullptr) {
        result.assign(list, list + count);
        XFree(list);
    }
    return result;
}

Window parentOf(Display* display, Window window) {
    Window root = 0, parent = 0;
    Window* list = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &list, &count) == 0) return 0;
    if (list) XFree(list);
    return parent == root ? 0 : parent;
}

int ignoreErrors(Display*, XErrorEvent*) {
    return 0;  // windows come and go while the tree is walked
}

}  // namespace

WrenlyProcess::WrenlyProcess(Options options) : options_(std::move(options)), root_(makeScratchRoot()) {
    for (const char* folder : {"home", "data", "config", "cache"}) fs::create_directories(root_ / folder);
    std::ofstream settings(root_ / "config" / "ai.getwrenly.wrenly.conf");
    settings << "[General]\nwrenly.onboarding.completed=" << (options_.onboarded ? "true" : "false") << "\n\n";
    settings << "[service]\nbaseURL=" << options_.serviceBaseURL << "\n";
}

WrenlyProcess::~WrenlyProcess() {
    if (pid_ > 0 && !reaped_) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(root_, ignored);
}

void WrenlyProcess::start() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    environment["HOME"] = home().string();
    environment["XDG_DATA_HOME"] = dataHome().string();
    environment["XDG_CONFIG_HOME"] = (root_ / "config").string();
    environment["XDG_CACHE_HOME"] = (root_ / "cache").string();
    environment["QT_QPA_PLATFORM"] = "xcb";
    environment.erase("WAYLAND_DISPLAY");
    if (!options_.withDisplay) environment.erase("DISPLAY");
    for (const auto& [name, value] : options_.environment) environment[name] = value;
    for (const auto& name : options_.unset) environment.erase(name);
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const std::string program =
        options_.program.empty() ? std::string(WRENLY_BINARY_DIR) + "/RiloApp/wrenly" : options_.program;
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string errors = (root_ / "stderr.txt").string();
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The store traces its statements on standard output.
    const std::string output = (root_ / "stdout.txt").string();
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
    reaped_ = false;  // a restart runs in the same folders
}

std::optional<int> WrenlyProcess::waitForExit(std::chrono::milliseconds timeout, const std::source_location& where) {
    std::optional<int> result;
    pollUntil(
        [&] {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
            reaped_ = true;
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            return true;
        },
        timeout, where);
    return result;
}

void WrenlyProcess::signal(int number) const {
    kill(pid_, number);
}

std::string WrenlyProcess::standardError() const {
    return readFile(root_ / "stderr.txt");
}

std::string WrenlyProcess::debugLog() const {
    return readFile(home() / "wrenly-debug.log");
}

bool WrenlyProcess::waitForLogLine(const std::string& text, std::chrono::milliseconds timeout,
                                  const std::source_location& where) {
    return pollUntil([&] { return debugLog().find(text) != std::string::npos; }, timeout, where);
}

std::size_t WrenlyProcess::logLineCount(const std::string& text) const {
    const std::string log = debugLog();
    std::size_t count = 0;
    for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++count;
    return count;
}

double WrenlyProcess::recordedSeconds() const {
    // The recorder keeps 16 kHz mono samples of four bytes each.
    constexpr double bytesPerSecond = 16000.0 * 4;
    const std::string log = debugLog();
    const auto started = log.rfind(recorderStarted);
    if (started == std::string::npos) return 0;
    const std::string level = "[AudioRecorder] level: ";
    const auto last = log.rfind(level);
    if (last == std::string::npos || last < started) return 0;
    const auto bytes = log.find("bytes=", last);
    const auto lineEnd = log.find('\n', last);
    if (bytes == std::string::npos || bytes > lineEnd) return 0;
    return std::strtod(log.c_str() + bytes + 6, nullptr) / bytesPerSecond;
}

bool WrenlyProcess::waitForRecordingSince(std::chrono::steady_clock::time_point opened,
                                          std::chrono::milliseconds timeout,
                                          const std::source_location& where) const {
    const double heard = std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count() + 0.5;
    return pollUntil([&] { return recordedSeconds() >= heard; }, timeout, where);
}

bool WrenlyProcess::hasMapped(const std::string& name) const {
    // Another process's file: a stream reading it throws when the process
    // ends part way through the read.
    return platform::readFileIfReadable("/proc/" + std::to_string(pid_) + "/maps").value_or("").find(name) !=
           std::string::npos;
}

int WrenlyProcess::displayConnections() const {
    // The server's ends of its connections name the socket it listens on,
    // and the inode of the client's end as their peer.
    std::set<std::string> clientEnds;
    std::istringstream sockets(runForOutput({"ss", "-xn"}).value_or(""));
    for (std::string line; std::getline(sockets, line);) {
        std::istringstream fields(line);
        std::vector<std::string> field{std::istream_iterator<std::string>(fields), {}};
        if (field.size() >= 8 && field[4].find(".X11-unix/X") != std::string::npos) clientEnds.insert(field[7]);
    }
    int connections = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", error)) {
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (target.rfind("socket:[", 0) == 0 && clientEnds.count(target.substr(8, target.size() - 9))) ++connections;
    }
    return connections;
}

std::optional<std::string> runForOutput(const std::vector<std::string>& argv) {
    try {
        return testaudio::output(argv);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

std::vector<unsigned long> waitForWindow(pid_t pid, const std::string& title, std::chrono::milliseconds timeout,
                                         const std::source_location& where) {
    std::vector<unsigned long> windows;
    pollUntil(
        [&] {
            windows = windowsOf(pid, title);
            return !windows.empty();
        },
        timeout, where);
    return windows;
}

namespace {

bool insideTray(Display* display, Window window) {
    for (Window up = parentOf(display, window); up != 0; up = parentOf(display, up)) {
        const auto cls = windowClass(display, up);
        if (cls && cls->find("trayer") != std::string::npos) return true;
    }
    return false;
}

// Every window of `pid` for which `wanted` holds, walking the whole tree.
template <typename Predicate>
std::vector<unsigned long> findWindows(pid_t pid, Predicate wanted) {
    std::vector<unsigned long> found;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return found;
    const auto previous = XSetErrorHandler(ignoreErrors);
    std::vector<Window> pending{DefaultRootWindow(display)};
    while (!pending.empty()) {
        const Window window = pending.back();
        pending.pop_back();
        if (windowPid(display, window) == static_cast<unsigned long>(pid) && wanted(display, window))
            found.push_back(window);
        for (Window child : children(display, window)) pending.push_back(child);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return found;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

}  // namespace

bool iconic(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    const auto previous = XSetErrorHandler(ignoreErrors);
    const Atom state = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool result = false;
    if (XGetWindowProperty(display, window, state, 0, 2, False, state, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && count >= 1)
        result = reinterpret_cast<long*>(data)[0] == IconicState;
    if (data != nullptr) XFree(data);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return result;
}

std::optional<unsigned long> activeWindow() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return std::nullopt;
    const Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<unsigned long> window;
    if (XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type, &format, &count,
                           &after, &data) == Success &&
        data != nullptr && format == 32 && count == 1)
        window = *reinterpret_cast<unsigned long*>(data);
    if (data != nullptr) XFree(data);
    XCloseDisplay(display);
    return window;
}

std::vector<unsigned long> windowsOf(pid_t pid, const std::string& title) {
    return findWindows(pid, [&](Display* display, Window window) {
        if (!viewable(display, window)) return false;
        char* name = nullptr;
        if (XFetchName(display, window, &name) == 0 || name == nullptr) return false;
        const bool same = title == name;
        XFree(name);
        return same && !insideTray(display, window);
    });
}

std::vector<WindowPlace> viewableWindowsOf(pid_t pid) {
    const auto windows = findWindows(
        pid, [](Display* display, Window window) { return viewable(display, window) && !insideTray(display, window); });
    std::vector<WindowPlace> places;
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return places;
    const auto previous = XSetErrorHandler(ignoreErrors);
    for (const Window window : windows) {
        XWindowAttributes attributes{};
        Window child = 0;
        WindowPlace place{window};
        if (XGetWindowAttributes(display, window, &attributes) == 0 ||
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &place.x, &place.y, &child) == 0)
            continue;  // gone meanwhile
        place.width = attributes.width;
        place.height = attributes.height;
        places.push_back(place);
    }
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return places;
}

std::optional<unsigned long> trayIconOf(pid_t pid) {
    const auto icons = findWindows(pid, [](Display* display, Window window) { return insideTray(display, window); });
    if (icons.empty()) return std::nullopt;
    return icons.front();
}

void closeLikeTheCloseButton(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) throw std::runtime_error("no X display");
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // a pager or taskbar: a direct user action
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
    XCloseDisplay(display);
}

}  // namespace testsupport
