// The built `wrenly` as a child process of a test: a scratch home with its own
// XDG folders, the settings file pointing at a local web service, standard
// error kept in a file, and looks at the X display through xdotool.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "tests/support/WaitUntil.h"

namespace testsupport {

// The debug log's line once the microphone records.
inline constexpr const char* recorderStarted = "[AudioRecorder] Recording started";

class WrenlyProcess {
public:
    struct Options {
        std::string serviceBaseURL;
        bool onboarded = false;
        bool withDisplay = true;
        std::string program{};                             // build/RiloApp/wrenly when empty
        std::map<std::string, std::string> environment{};  // set over the test's own
        std::vector<std::string> unset{};                  // removed from it after that
    };

    // Makes the scratch folders and the settings file; start() runs the program.
    explicit WrenlyProcess(Options options);
    ~WrenlyProcess();  // ends a program still running (SIGKILL) and removes the folders
    WrenlyProcess(const WrenlyProcess&) = delete;
    WrenlyProcess& operator=(const WrenlyProcess&) = delete;

    // Runs the program; once it has ended, again over the same folders.
    void start();
    [[nodiscard]] pid_t pid() const { return pid_; }
    [[nodiscard]] std::filesystem::path home() const { return root_ / "home"; }
    [[nodiscard]] std::filesystem::path dataHome() const { return root_ / "data"; }
    [[nodiscard]] std::filesystem::path configHome() const { return root_ / "config"; }
    [[nodiscard]] std::filesystem::path storeFile() const { return dataHome() / "Wrenly" / "wrenly.sqlite"; }

    // The exit status once the program ended within `timeout` (-1 for a
    // signal), nothing while it still runs.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = hangBound(),
                                   const std::source_location& where = std::source_location::current());
    void signal(int number) const;

    [[nodiscard]] std::string standardError() const;
    [[nodiscard]] std::string debugLog() const;
    bool waitForLogLine(const std::string& text, std::chrono::milliseconds timeout = hangBound(),
                        const std::source_location& where = std::source_location::current());
    // How many times `text` stands in the debug log so far.
    [[nodiscard]] std::size_t logLineCount(const std::string& text) const;
    // How many seconds of audio the latest recording held when the recorder
    // last logged its level. It logs it for every block that ends in the
    // first 1024 samples of a second of audio, a few lines at the start of
    // each second, so the latest line counts, never how many there are; a
    // recording whose lines stop keeps its last figure.
    [[nodiscard]] double recordedSeconds() const;
    // Waits until the latest recording holds what the microphone gave since
    // `opened`, when the test saw the recording start, and half a second
    // more: the recorder gets the microphone's audio a little late, on a busy
    // machine later still, and a dictation key let go sooner cuts off the
    // last words.
    bool waitForRecordingSince(std::chrono::steady_clock::time_point opened,
                               std::chrono::milliseconds timeout = hangBound(),
                               const std::source_location& where = std::source_location::current()) const;
    // Whether a shared object whose path contains `name` is mapped into the process.
    [[nodiscard]] bool hasMapped(const std::string& name) const;
    // How many connections to an X server the process holds now.
    [[nodiscard]] int displayConnections() const;

private:
    Options options_;
    std::filesystem::path root_;
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs a program to its end; its standard output, or nothing when it failed.
std::optional<std::string> runForOutput(const std::vector<std::string>& argv);

// The viewable windows of `pid` titled exactly `title`, outside the system tray.
std::vector<unsigned long> windowsOf(pid_t pid, const std::string& title);
// The same, waited for up to `timeout`.
std::vector<unsigned long> waitForWindow(pid_t pid, const std::string& title,
                                         std::chrono::milliseconds timeout = hangBound(),
                                         const std::source_location& where = std::source_location::current());

// A viewable window of `pid` outside the system tray, and where it is on the screen.
struct WindowPlace {
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};
std::vector<WindowPlace> viewableWindowsOf(pid_t pid);

// The window manager keeps `window` minimised (its WM_STATE says iconic).
[[nodiscard]] bool iconic(unsigned long window);

// The window the window manager has made active (_NET_ACTIVE_WINDOW), whose
// keyboard the keys a user types go to.
[[nodiscard]] std::optional<unsigned long> activeWindow();

// A window of `pid` that sits inside the system tray's window.
std::optional<unsigned long> trayIconOf(pid_t pid);

// Asks the window manager to close `window`, as its close button does.
void closeLikeTheCloseButton(unsigned long window);

}  // namespace testsupport
