// The built application on the test desktop (scripts/lib/with-test-services):
// Xvfb with openbox and a system tray, the accessibility bus, the PulseAudio
// virtual microphone and the Secret Service, with the local web service as
// the maker's service. Each test runs `wrenly` as a child process with a
// scratch home and looks at it from outside: its windows, its tray icon, its
// log, its store and its exit status.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <source_location>
#include <sstream>
#include <utility>

#include "AccessibleTree.h"
#include "ApplicationFixture.h"
#include "PrivateBus.h"
#include "Screenshot.h"
#include "storage/DatabaseStorage.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/support/ScratchFolder.h"

using namespace std::chrono_literals;
using testsupport::Application;
using testsupport::Child;
using testsupport::fullyInitialized;
using testsupport::hangBound;
using testsupport::polishedText;
using testsupport::PrivateBus;
using testsupport::WrenlyProcess;

namespace {

// Presses a key with xdotool in the window that has the keyboard.
void pressKey(const std::string& key) {
    (void)testsupport::runForOutput({"xdotool", "key", "--clearmodifiers", key});
}

// Whether the window manager has given `window` the keyboard: it does so a
// moment after the window shows, and a key pressed before goes elsewhere.
bool hasTheKeyboard(unsigned long window) {
    return testsupport::activeWindow() == std::optional<unsigned long>(window);
}

}  // namespace

TEST_F(Application, AFreshUserGetsTheTrayIconAndTheSignInWindow) {
    ASSERT_TRUE(secrets->persistent()) << "the test desktop needs its Secret Service";
    WrenlyProcess wrenly(options());
    wrenly.start();

    EXPECT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly").empty()) << wrenly.standardError();
    std::optional<unsigned long> icon;
    platform::testing::waitUntil([&] { return (icon = testsupport::trayIconOf(wrenly.pid())).has_value(); }, hangBound());
    EXPECT_TRUE(icon.has_value()) << "no icon of Wrenly's inside the system tray";
    EXPECT_TRUE(service.requests("POST", "/api/auth/refresh").empty());
    EXPECT_TRUE(wrenly.waitForLogLine("[Wrenly] isLoggedIn=false → showing auth"));

    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(Application, QuitWrenlyInTheTrayMenuEndsWithStatusZero) {
    WrenlyProcess wrenly(options());
    wrenly.start();
    std::optional<unsigned long> icon;
    ASSERT_TRUE(platform::testing::waitUntil([&] { return (icon = testsupport::trayIconOf(wrenly.pid())).has_value(); },
                                             hangBound()));
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly").empty());

    // A right click opens the tray menu, which takes the keyboard; its last
    // entry is "Quit Wrenly".
    const std::string window = std::to_string(*icon);
    const auto shownBefore = testsupport::viewableWindowsOf(wrenly.pid()).size();
    (void)testsupport::runForOutput({"xdotool", "mousemove", "--window", window, "4", "4", "click", "3"});
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] { return testsupport::viewableWindowsOf(wrenly.pid()).size() > shownBefore; }, hangBound()))
        << "no tray menu after the right click";
    pressKey("Up");
    pressKey("Return");
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(Application, SignedInDictationIsPolishedInsertedAndStored) {
    storeSession();
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    wrenly.start();

    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    EXPECT_EQ(service.requests("POST", "/api/auth/refresh").size(), 1u);
    EXPECT_FALSE(wrenly.hasMapped("libtorch")) << "the model runtime loads only for a model";
    // The live-assist service is made at start and follows the meeting phase.
    EXPECT_TRUE(wrenly.waitForLogLine("[LiveAssist] Phase changed to idle, shouldBeActive=false, isLoggedIn=true"))
        << wrenly.debugLog();

    // A voice the recogniser reads word for word, whose last word ends as
    // the key goes up: audio lost before the key went up loses that word.
    const std::filesystem::path speech = "/usr/share/asterisk/sounds/en_US_f_Allison/cannot-complete-as-dialed.wav";
    ASSERT_TRUE(std::filesystem::exists(speech)) << speech << " (asterisk-core-sounds-en-wav)";
    ASSERT_NO_FATAL_FAILURE(dictateSpeech(wrenly, speech, KeyUp::withTheLastWord));
    const auto polished = service.requests("POST", "/api/polish");
    ASSERT_EQ(polished.size(), 1u);
    EXPECT_FALSE(polished[0].json().value("text", "").empty());
    EXPECT_FALSE(wrenly.hasMapped("libtorch"));

    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
    platform::InMemorySecretStore noSecrets;
    rilo::DatabaseStorage store(wrenly.storeFile(), noSecrets);
    const auto dictations = store.getRecentDictations(-1);
    ASSERT_EQ(dictations.size(), 1u);
    EXPECT_EQ(dictations[0].polishedText, polishedText);
    EXPECT_EQ(dictations[0].rawText, "your call cannot be completed as dialed");
}

TEST_F(Application, AnUnreadableStoreIsMovedAsideAndItsNewPlaceNamed) {
    WrenlyProcess wrenly(options());
    std::filesystem::create_directories(wrenly.storeFile().parent_path());
    const std::string garbage(4096, 'g');
    std::ofstream(wrenly.storeFile(), std::ios::binary) << garbage;
    wrenly.start();

    const auto notice = testsupport::waitForWindow(wrenly.pid(), "Wrenly started with a new database");
    ASSERT_FALSE(notice.empty()) << wrenly.standardError();
    const std::string log = wrenly.debugLog();
    const std::string marker = "moved aside to ";
    const auto at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    const std::filesystem::path movedTo = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
    EXPECT_EQ(movedTo.parent_path(), wrenly.storeFile().parent_path());
    std::ifstream moved(movedTo, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), garbage);

    ASSERT_TRUE(platform::testing::waitUntil([&] { return hasTheKeyboard(notice.front()); }, hangBound()));
    pressKey("Return");
    EXPECT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly").empty());
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(Application, AStoreFolderThatIsAFileStopsWithTheReason) {
    WrenlyProcess wrenly(options());
    std::ofstream(wrenly.storeFile().parent_path()) << "not a folder";
    wrenly.start();

    const auto reason = testsupport::waitForWindow(wrenly.pid(), "Wrenly cannot start");
    ASSERT_FALSE(reason.empty()) << wrenly.standardError();
    EXPECT_NE(wrenly.standardError().find("Cannot initialize database after recovery: "), std::string::npos)
        << wrenly.standardError();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return hasTheKeyboard(reason.front()); }, hangBound()));
    pressKey("Return");
    const auto status = wrenly.waitForExit();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
}

// A display number no X server holds. The test sessions take the first ones
// free, one per session, so a fixed number may be another session's.
std::string displayWithoutAServer() {
    for (int number = 990;; ++number) {
        const auto n = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock"))
            return ":" + n;
    }
}

TEST_F(Application, WithoutADisplayItStopsInsteadOfWaitingForOneAndSaysWhy) {
    const std::string unserved = displayWithoutAServer();
    const std::string unservedSays = "the one in DISPLAY (" + unserved + ") cannot be opened";
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        bool withDisplay;
        std::string says;
    } cases[] = {
        {"no DISPLAY", {}, false, "DISPLAY is not set"},
        {"no server at DISPLAY", {{"DISPLAY", unserved}}, true, unservedSays},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto withoutDisplay = options();
        withoutDisplay.withDisplay = c.withDisplay;
        withoutDisplay.environment = c.environment;
        WrenlyProcess wrenly(withoutDisplay);
        wrenly.start();
        // It ends before it loads anything but its libraries: half a minute
        // is far past that on a busy machine, and short of a start that
        // waits for a display to come.
        const auto status = wrenly.waitForExit(30s);
        ASSERT_TRUE(status.has_value()) << "still running half a minute after its start";
        EXPECT_EQ(*status, 1);
        EXPECT_NE(wrenly.standardError().find("Wrenly needs an X11 display"), std::string::npos);
        EXPECT_NE(wrenly.standardError().find(c.says), std::string::npos) << wrenly.standardError();
    }
}

// The stored sign-in decides the first window, so nothing shows until the
// desktop's Secret Service has answered, which can take the bus's whole
// time-out. A store that answers in time goes unmentioned; one that keeps the
// start waiting for 2 s is named on standard error and in the debug log, and
// once the read fails, so is what failed. The store that never answers is a
// stand-in on a bus of its own: other tests use the test desktop's keyring.
TEST_F(Application, AStartWaitingOnThePasswordStoreSaysSoAfterTwoSeconds) {
    const std::string waiting = "Wrenly is waiting for the desktop's password store (the Secret Service) to answer.";
    const std::string failed =
        "Wrenly could not read its stored sign-in from the desktop's password store (the Secret Service): ";
    const auto says = [](const WrenlyProcess& wrenly, const std::string& text) {
        return wrenly.standardError().find(text) != std::string::npos;
    };
    {
        storeSession();
        WrenlyProcess answered(options(/*onboarded=*/true));
        answered.start();
        ASSERT_FALSE(testsupport::waitForWindow(answered.pid(), "Wrenly").empty()) << answered.standardError();
        EXPECT_FALSE(says(answered, waiting)) << answered.standardError();
        EXPECT_FALSE(says(answered, failed)) << answered.standardError();
        answered.signal(SIGTERM);
        expectQuitsWithStatusZero(answered);
    }

    PrivateBus bus(scratch.path() / "bus");
    const auto standInLog = scratch.path() / "stand-in.log";
    auto standIn =
        std::make_unique<Child>(std::vector<std::string>{"/usr/bin/python3", WRENLY_SOURCE_DIR
                                                         "/tests/fixtures/desktop/silent_secret_service.py"},
                                standInLog, std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS=" + bus.address()});
    ASSERT_TRUE(platform::testing::waitUntil(
        [&] {
            std::ifstream in(standInLog);
            return std::string(std::istreambuf_iterator<char>(in), {}).find("ready") != std::string::npos;
        },
        hangBound()));
    auto onPrivateBus = options();
    onPrivateBus.environment = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    WrenlyProcess wrenly(onPrivateBus);
    const auto started = std::chrono::steady_clock::now();
    wrenly.start();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return says(wrenly, waiting); }, hangBound()))
        << wrenly.standardError();
    EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << "said at once";
    EXPECT_TRUE(wrenly.waitForLogLine("[Wrenly] " + waiting)) << wrenly.debugLog();
    EXPECT_FALSE(says(wrenly, failed)) << wrenly.standardError();

    // Once the stand-in has gone, the bus answers the call it left waiting
    // with an error, and the start goes on without a stored sign-in.
    standIn.reset();
    ASSERT_TRUE(platform::testing::waitUntil([&] { return says(wrenly, failed); }, hangBound()))
        << wrenly.standardError();
    const std::string errors = wrenly.standardError();
    const auto at = errors.find(failed);
    const std::string what = errors.substr(at + failed.size(), errors.find('\n', at) - at - failed.size());
    EXPECT_NE(what.find("org.freedesktop.secrets"), std::string::npos) << errors;
    EXPECT_TRUE(wrenly.waitForLogLine("[Wrenly] " + failed + what)) << wrenly.debugLog();
    EXPECT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly").empty()) << errors;
    EXPECT_EQ(errors.find(waiting), errors.rfind(waiting)) << "said more than once:\n" << errors;
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

// While a stored session's refresh is out only the tray item shows: Wrenly
// then holds Qt's own X connection and no other. The desktop services (the
// workspace, the key synthesiser, the key monitor and the activation
// watcher) connect once the first window is shown.
TEST_F(Application, TheDesktopServicesConnectToTheDisplayAfterTheFirstWindow) {
    storeSession();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    struct Releaser {
        std::promise<void>& promise;
        ~Releaser() {
            try {
                promise.set_value();
            } catch (const std::future_error&) {
            }
        }
    } releaser{release};
    auto answer = testsupport::ScriptedAnswer::json(
        200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 4102444800.0}});
    answer.beforeAnswering = [released] { released.wait(); };
    // In place of the fixture's answer, which would let the first window open at once.
    service.scriptInstead("POST", "/api/auth/refresh", {answer});
    WrenlyProcess wrenly(options(true));
    wrenly.start();

    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return testsupport::trayIconOf(wrenly.pid()).has_value(); }, hangBound()));
    ASSERT_TRUE(platform::testing::waitUntil([&] { return !service.requests("POST", "/api/auth/refresh").empty(); },
                                             hangBound()));
    EXPECT_EQ(wrenly.displayConnections(), 1);

    release.set_value();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    EXPECT_TRUE(platform::testing::waitUntil([&] { return wrenly.displayConnections() >= 5; }, hangBound()))
        << wrenly.displayConnections() << " X connections";
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

namespace {

// The main window's client area and its size, as the window manager placed it.
struct WindowArea {
    std::string window;
    int width = 0;
    int height = 0;
};

std::optional<WindowArea> windowArea(unsigned long window) {
    const auto shell = testsupport::runForOutput({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    if (!shell) return std::nullopt;
    WindowArea area{std::to_string(window)};
    std::istringstream lines(*shell);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("WIDTH=", 0) == 0) area.width = std::stoi(line.substr(6));
        if (line.rfind("HEIGHT=", 0) == 0) area.height = std::stoi(line.substr(7));
    }
    return area;
}

// A reading that fails names `where`, the test's line that asked.
bool shows(pid_t pid, const std::string& name, const std::source_location& where = std::source_location::current()) {
    const auto names = testsupport::showingNames(testsupport::accessibleTreeOf(pid, where));
    return std::find(names.begin(), names.end(), name) != names.end();
}

void clickAt(const WindowArea& area, int x, int y) {
    (void)testsupport::runForOutput(
        {"xdotool", "mousemove", "--window", area.window, std::to_string(x), std::to_string(y), "click", "1"});
}

// Whether the store of `wrenly` has Private Mode on, read beside the running program.
bool storedPrivateMode(const WrenlyProcess& wrenly) {
    platform::InMemorySecretStore noSecrets;
    rilo::DatabaseStorage store(wrenly.storeFile(), noSecrets);
    return store.loadSettings().privateMode;
}

}  // namespace

TEST_F(Application, PrivateModeSetOnTheSettingsPageSurvivesARestartAndKeepsDictationsOut) {
    storeSession();
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    wrenly.start();
    auto windows = testsupport::waitForWindow(wrenly.pid(), "Wrenly");
    ASSERT_FALSE(windows.empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    const auto area = windowArea(windows.front());
    ASSERT_TRUE(area && area->width > 0);

    // "Settings" sits above the profile row and the version at the foot of
    // the 200-wide sidebar; the page opens on General, whose sixth switch,
    // Private Mode, sits below the header, the tab strip and five rows of the
    // 960-wide window.
    clickAt(*area, 99, area->height - 71);
    ASSERT_TRUE(platform::testing::waitUntil([&] { return shows(wrenly.pid(), "Private Mode"); }, hangBound()))
        << "the sidebar click opened no settings page";
    clickAt(*area, 883, 458);
    // Saved at the click; a quit that came first would leave the store as it was.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return storedPrivateMode(wrenly); }, hangBound()));
    EXPECT_TRUE(testsupport::saveScreenshot("Application-SettingsPrivateMode"));

    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
    {
        platform::InMemorySecretStore noSecrets;
        rilo::DatabaseStorage store(wrenly.storeFile(), noSecrets);
        ASSERT_TRUE(store.loadSettings().privateMode) << "the switch was not flipped";
    }

    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    dictate(wrenly, "please send the report to the team today");

    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
    platform::InMemorySecretStore noSecrets;
    rilo::DatabaseStorage store(wrenly.storeFile(), noSecrets);
    EXPECT_TRUE(store.loadSettings().privateMode);
    EXPECT_TRUE(store.getRecentDictations(-1).empty());
    EXPECT_EQ(wrenly.debugLog().find("report to the team"), std::string::npos);
}

TEST_F(Application, ThePreferencesWindowOpensInTheMiddleOfTheScreen) {
    WrenlyProcess wrenly(options());
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly").empty()) << wrenly.standardError();
    const auto opened = [&] {
        pressKey("ctrl+comma");
        return !testsupport::waitForWindow(wrenly.pid(), "Wrenly Settings", 2s).empty();
    };
    ASSERT_TRUE(platform::testing::waitUntil(opened, hangBound())) << "Ctrl+, opened no preferences window";
    const auto ids = testsupport::waitForWindow(wrenly.pid(), "Wrenly Settings", 1s);
    std::optional<testsupport::WindowPlace> place;
    const auto placed = [&] {
        for (const auto& each : testsupport::viewableWindowsOf(wrenly.pid()))
            if (!ids.empty() && each.id == ids.front()) place = each;
        return place.has_value();
    };
    ASSERT_TRUE(platform::testing::waitUntil(placed, hangBound()));
    // The test screen is 1280 × 800; the window manager's frame may move it a little.
    EXPECT_NEAR(place->x + place->width / 2, 640, 16) << place->x << "," << place->y;
    EXPECT_NEAR(place->y + place->height / 2, 400, 40) << place->x << "," << place->y;
    // The sign-in and preferences windows, as a screen reader finds them.
    EXPECT_EQ(testsupport::unnamedClickable(testsupport::accessibleTreeOf(wrenly.pid())), "");

    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

namespace {

// One of the desktop's two assistive technology switches, as a screen
// reader's settings turn it; false when the accessibility bus did not answer.
bool switchAssistiveTechnology(const std::string& property, bool on) {
    return testsupport::runForOutput({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
                                      "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
                                      "org.a11y.Status", property, on ? "<true>" : "<false>"})
        .has_value();
}

// Both switches off for the test, and the test desktop's own state (only
// IsEnabled on) back afterwards, for the tests that follow.
struct AssistiveTechnologyOff {
    AssistiveTechnologyOff() { switchedOff = switchBothOff(); }
    ~AssistiveTechnologyOff() {
        (void)switchAssistiveTechnology("ScreenReaderEnabled", false);
        (void)switchAssistiveTechnology("IsEnabled", true);
    }
    static bool switchBothOff() {
        return switchAssistiveTechnology("IsEnabled", false) && switchAssistiveTechnology("ScreenReaderEnabled", false);
    }
    bool switchedOff = false;
};

// Qt shows each of Wrenly's windows as a filler named by its title.
bool showsMainWindow(pid_t pid) {
    const auto tree = testsupport::accessibleTreeOf(pid);
    return std::any_of(tree.begin(), tree.end(), [](const testsupport::AccessibleNode& node) {
        return node.role == "filler" && node.name == "Wrenly" && node.showing;
    });
}

}  // namespace

// Wrenly starts at login and stays in the tray: a screen reader turned on
// afterwards, through either switch, still finds its main window.
TEST_F(Application, AScreenReaderTurnedOnAfterTheStartFindsTheMainWindow) {
    for (const char* property : {"IsEnabled", "ScreenReaderEnabled"}) {
        SCOPED_TRACE(property);
        AssistiveTechnologyOff off;
        ASSERT_TRUE(off.switchedOff) << "the test desktop needs its accessibility bus";
        storeSession();
        WrenlyProcess wrenly(options(/*onboarded=*/true));
        wrenly.start();
        ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.standardError();
        ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
        // Wrenly switches IsEnabled on itself when it finds it off; only the
        // switch under test is on when the screen reader comes.
        ASSERT_TRUE(AssistiveTechnologyOff::switchBothOff());
        ASSERT_TRUE(switchAssistiveTechnology(property, true));

        EXPECT_TRUE(platform::testing::waitUntil([&] { return showsMainWindow(wrenly.pid()); }, hangBound()))
            << "Wrenly shows: " << testsupport::describeShowing(wrenly.pid());
        wrenly.signal(SIGTERM);
        expectQuitsWithStatusZero(wrenly);
    }
}

namespace {

// A stand-in for the browser that keeps the address it was given and its
// environment. The desktop names it in its usual ways: BROWSER, which Qt
// reads when xdg-open is not installed, and the default handler of web links
// in the scratch home, which xdg-open reads where it is.
struct BrowserStandIn {
    explicit BrowserStandIn(const std::filesystem::path& folder)
        : program(folder / "browser"), environment(folder / "browser.env"), address(folder / "browser.url") {
        const std::string part = environment.string() + ".part";
        std::ofstream(program) << "#!/bin/sh\nprintf %s \"$1\" > '" << address.string() << "'\nenv -0 > '" << part
                               << "' && mv '" << part << "' '" << environment.string() << "'\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    }
    // The default handler of web links in the scratch home of `wrenly`.
    void setAsDefaultIn(const WrenlyProcess& wrenly) const {
        std::filesystem::create_directories(wrenly.dataHome() / "applications");
        std::ofstream(wrenly.dataHome() / "applications" / "wrenly-test-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << program.string()
            << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
        std::ofstream(wrenly.configHome() / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=wrenly-test-browser.desktop\n"
               "x-scheme-handler/https=wrenly-test-browser.desktop\n";
    }
    // "NAME" → value of each variable the browser got.
    [[nodiscard]] std::map<std::string, std::string> environmentSeen() const {
        std::ifstream in(environment, std::ios::binary);
        std::map<std::string, std::string> seen;
        for (std::string entry; std::getline(in, entry, '\0');)
            if (const auto equals = entry.find('='); equals != std::string::npos)
                seen[entry.substr(0, equals)] = entry.substr(equals + 1);
        return seen;
    }

    std::filesystem::path program;
    std::filesystem::path environment;
    std::filesystem::path address;
};

std::optional<std::string> valueIn(const std::map<std::string, std::string>& environment, const std::string& name) {
    const auto found = environment.find(name);
    return found == environment.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::string shown(const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : "(not set)";
}

}  // namespace

// Wrenly sets Qt's platform and its accessibility bridge for itself alone:
// the browser that the sign-in window opens, through the call that opens
// every link, gets each variable as the test gave it to Wrenly, or not at all.
TEST_F(Application, TheBrowserOpenedFromWrenlyGetsTheEnvironmentWrenlyWasStartedWith) {
    constexpr const char* platformVariable = "QT_QPA_PLATFORM";
    constexpr const char* accessibilityVariable = "QT_LINUX_ACCESSIBILITY_ALWAYS_ON";
    const std::string verifyUrl = "https://127.0.0.1/connect";
    service.script("POST", "/api/auth/device-code",
                   {testsupport::ScriptedAnswer::json(
                       200, {{"code", "WREN-1234"}, {"verifyUrl", verifyUrl}, {"expiresIn", 600}})});
    service.script("GET", "/api/auth/device-code?code=WREN-1234",
                   {testsupport::ScriptedAnswer::json(200, {{"status", "pending"}})});
    const BrowserStandIn browser(scratch.path());

    const struct {
        const char* name;
        std::optional<std::string> platform;       // given to Wrenly; the browser must see the same
        std::optional<std::string> accessibility;  // likewise
        bool waylandSession;
    } cases[] = {
        {"the test desktop's platform", "xcb", std::nullopt, false},
        {"neither variable", std::nullopt, std::nullopt, false},
        {"a Wayland session's platform and the switch set empty", "wayland", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(browser.environment);
        WrenlyProcess::Options given = options();
        given.environment["BROWSER"] = browser.program.string();
        for (const auto& [name, value] :
             {std::pair{platformVariable, c.platform}, std::pair{accessibilityVariable, c.accessibility}}) {
            if (value)
                given.environment[name] = *value;
            else
                given.unset.emplace_back(name);
        }
        if (c.waylandSession) given.environment["XDG_SESSION_TYPE"] = "wayland";
        WrenlyProcess run(given);
        browser.setAsDefaultIn(run);
        run.start();

        ASSERT_FALSE(testsupport::waitForWindow(run.pid(), "Sign in to Wrenly").empty()) << run.standardError();
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return testsupport::pressAccessible(run.pid(), "Sign in with Browser"); }, hangBound()))
            << "no \"Sign in with Browser\" button\n"
            << run.standardError();
        ASSERT_TRUE(
            platform::testing::waitUntil([&] { return std::filesystem::exists(browser.environment); }, hangBound()))
            << "no browser started\n"
            << run.standardError();
        std::ifstream address(browser.address);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(address), {}), verifyUrl);
        const auto seen = browser.environmentSeen();
        EXPECT_EQ(shown(valueIn(seen, platformVariable)), shown(c.platform));
        EXPECT_EQ(shown(valueIn(seen, accessibilityVariable)), shown(c.accessibility));

        run.signal(SIGTERM);
        expectQuitsWithStatusZero(run);
    }
}

TEST_F(Application, ACalendarRuleThatCanNeverOccurNeitherFreezesNorStopsTheStart) {
    // Every second of 30 February, in the desktop's default calendar folder:
    // libical alone would search for that second for hours on the main thread.
    storeSession();
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    // With the desktop's calendar service off, as that folder is read in its stead.
    std::ofstream(wrenly.home().parent_path() / "config" / "ai.getwrenly.wrenly.conf", std::ios::app)
        << "\n[calendar]\nuseDesktopService=false\n";
    const auto calendar = wrenly.dataHome() / "evolution" / "calendar" / "system" / "calendar.ics";
    std::filesystem::create_directories(calendar.parent_path());
    std::ofstream(calendar, std::ios::binary) << "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Wrenly tests//EN\r\n"
                                                 "BEGIN:VEVENT\r\nUID:never@example.org\r\nSUMMARY:Never\r\n"
                                                 "DTSTART:20250101T090000Z\r\nDTEND:20250101T091500Z\r\n"
                                                 "RRULE:FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=30\r\n"
                                                 "ATTENDEE;CN=Ann:mailto:ann@example.org\r\n"
                                                 "END:VEVENT\r\nEND:VCALENDAR\r\n";
    wrenly.start();
    auto windows = testsupport::waitForWindow(wrenly.pid(), "Wrenly");
    ASSERT_FALSE(windows.empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();

    // The window still answers: its sidebar opens the settings page, and the
    // event loop still quits on SIGTERM.
    const auto area = windowArea(windows.front());
    ASSERT_TRUE(area && area->width > 0);
    const auto showsSettings = [&] { return shows(wrenly.pid(), "Launch at Login"); };
    ASSERT_FALSE(showsSettings()) << "the settings page before the click";
    clickAt(*area, 99, area->height - 71);
    EXPECT_TRUE(platform::testing::waitUntil(showsSettings, hangBound())) << "the sidebar click opened no settings page";
    EXPECT_TRUE(testsupport::saveScreenshot("Application-ImpossibleCalendarRule"));
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

// A second start finds the first through its name on the session bus and
// brings its window back, whether the window was hidden (a click on the tray
// icon) or minimised through the window manager; a click on the tray icon
// brings a minimised window back too, rather than hiding it.
TEST_F(Application, ASecondStartBringsTheFirstsWindowBackAndEndsWithStatusZero) {
    enum class Away { hidden, minimised };
    enum class Back { secondStart, trayClick };
    const struct {
        const char* name;
        Away away;
        Back back;
    } cases[] = {
        {"hidden, then a second start", Away::hidden, Back::secondStart},
        {"minimised, then a second start", Away::minimised, Back::secondStart},
        {"minimised, then a click on the tray icon", Away::minimised, Back::trayClick},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeSession();
        WrenlyProcess first(options(/*onboarded=*/true));
        first.start();
        const auto windows = testsupport::waitForWindow(first.pid(), "Wrenly");
        ASSERT_EQ(windows.size(), 1u) << first.standardError();
        ASSERT_TRUE(first.waitForLogLine(fullyInitialized)) << first.debugLog();
        std::optional<unsigned long> icon;
        ASSERT_TRUE(platform::testing::waitUntil(
            [&] { return (icon = testsupport::trayIconOf(first.pid())).has_value(); }, hangBound()));
        const auto clickTrayIcon = [&] {
            (void)testsupport::runForOutput(
                {"xdotool", "mousemove", "--window", std::to_string(*icon), "4", "4", "click", "1"});
        };
        if (c.away == Away::hidden)
            clickTrayIcon();
        else
            (void)testsupport::runForOutput({"xdotool", "windowminimize", std::to_string(windows[0])});
        ASSERT_TRUE(platform::testing::waitUntil([&] { return testsupport::windowsOf(first.pid(), "Wrenly").empty(); },
                                                 hangBound()));
        if (c.away == Away::minimised) {
            ASSERT_TRUE(testsupport::iconic(windows[0]));
        }

        if (c.back == Back::secondStart) {
            WrenlyProcess second(options(/*onboarded=*/true));
            second.start();
            const auto status = second.waitForExit();
            ASSERT_TRUE(status.has_value()) << "the second start still runs";
            EXPECT_EQ(*status, 0) << second.standardError();
            // The second went before it opened a store or a journal, and
            // before its tray icon: the first's is the one left.
            EXPECT_TRUE(std::filesystem::is_empty(second.dataHome()));
            EXPECT_TRUE(testsupport::trayIconOf(first.pid()).has_value());
        } else {
            clickTrayIcon();
        }
        EXPECT_FALSE(testsupport::waitForWindow(first.pid(), "Wrenly").empty()) << "the first's window stays away";
        EXPECT_FALSE(testsupport::iconic(windows[0]));

        first.signal(SIGTERM);
        expectQuitsWithStatusZero(first);
    }
}

// Without a session bus the lock file keeps a second start out; a lock left
// by a killed Wrenly, whichever way it was taken, lets the next one run. In
// a runtime folder that others can write, anyone could hold the lock first:
// Wrenly keeps no lock there, says so, and runs.
TEST_F(Application, AStartAfterTheFirstWasKilledRunsNormally) {
    const std::string noBus = "unix:path=/nonexistent/bus";
    const testsupport::ScratchFolder scratch("wrenly-open-runtime");
    const auto& openFolder = scratch.path();
    const auto qtTemporary = openFolder / "tmp";
    std::filesystem::create_directory(qtTemporary);
    std::filesystem::permissions(openFolder, std::filesystem::perms::all);
    // Another user's lock, taken before Wrenly starts and held throughout.
    const auto othersLock = openFolder / "ai.getwrenly.wrenly.lock";
    const int held = ::open(othersLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const struct {
        const char* name;
        std::map<std::string, std::string> environment;
        bool lockUsed;
    } cases[] = {
        {"session bus", {}, true},
        {"no session bus", {{"DBUS_SESSION_BUS_ADDRESS", noBus}}, true},
        // Qt refuses that runtime folder and makes one of its own in the
        // temporary folder, which is kept in the scratch folder as well.
        {"no session bus, a runtime folder of mode 0777",
         {{"DBUS_SESSION_BUS_ADDRESS", noBus},
          {"XDG_RUNTIME_DIR", openFolder.string()},
          {"TMPDIR", qtTemporary.string()}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto withEnvironment = options();
        withEnvironment.environment = c.environment;
        WrenlyProcess first(withEnvironment);
        first.start();
        ASSERT_FALSE(testsupport::waitForWindow(first.pid(), "Sign in to Wrenly").empty()) << first.standardError();
        if (!c.lockUsed) {
            first.signal(SIGTERM);
            expectQuitsWithStatusZero(first);
            EXPECT_NE(first.standardError().find("Wrenly keeps no lock file in " + openFolder.string()),
                      std::string::npos)
                << first.standardError();
            continue;
        }

        WrenlyProcess second(withEnvironment);
        second.start();
        const auto status = second.waitForExit();
        ASSERT_TRUE(status.has_value()) << "the second start still runs";
        EXPECT_EQ(*status, 0) << second.standardError();
        EXPECT_TRUE(std::filesystem::is_empty(second.dataHome()));

        first.signal(SIGKILL);
        ASSERT_EQ(first.waitForExit(), std::optional<int>(-1));
        first.start();
        EXPECT_FALSE(testsupport::waitForWindow(first.pid(), "Sign in to Wrenly").empty()) << first.standardError();
        EXPECT_TRUE(
            platform::testing::waitUntil([&] { return testsupport::trayIconOf(first.pid()).has_value(); }, hangBound()));
        first.signal(SIGTERM);
        expectQuitsWithStatusZero(first);
    }
    ::close(held);
}

// A client given an untrusted cookie sees neither XInput nor XTEST, as on
// some remote-desktop servers: the hot keys cannot work, so Wrenly says so
// and ends with status 1, and nothing that still runs meanwhile (timers,
// the set-up after sign-in) brings it down first.
TEST_F(Application, ADisplayWithoutXInputStopsWithTheReasonAndStatusOne) {
    storeSession();
    auto untrusted = options(/*onboarded=*/true);
    const auto cookies = scratch.path() / "untrusted.xauth";
    const char* display = std::getenv("DISPLAY");
    ASSERT_NE(display, nullptr);
    std::ofstream(cookies).flush();  // xauth adds to a file that exists
    ASSERT_TRUE(testsupport::runForOutput(
        {"xauth", "-f", cookies.string(), "generate", display, ".", "untrusted", "timeout", "600"}));
    untrusted.environment = {{"XAUTHORITY", cookies.string()}};
    WrenlyProcess wrenly(untrusted);
    wrenly.start();

    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly cannot start").empty()) << wrenly.standardError();
    EXPECT_NE(wrenly.standardError().find("XInput 2.2"), std::string::npos) << wrenly.standardError();
    // Long enough for the work that goes on behind the dialog to reach the services.
    ASSERT_FALSE(wrenly.waitForExit(3s).has_value()) << "ended behind the dialog:\n" << wrenly.standardError();
    // The dialog reaches the accessibility bus a while after its window shows.
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return testsupport::pressAccessible(wrenly.pid(), "Quit"); }, hangBound()))
        << wrenly.standardError();
    const auto status = wrenly.waitForExit();
    ASSERT_TRUE(status.has_value()) << "still running";
    EXPECT_EQ(*status, 1) << wrenly.standardError();
}

// A service address in the settings that is no web address (here without its
// scheme) is named in the debug log, and the sign-in window says where the
// fix is rather than blaming the connection; the local web service, which
// listens at that very host and port, hears nothing.
TEST_F(Application, AServiceAddressThatIsNoWebAddressIsNamedInTheLogAndTheSignInWindow) {
    auto withoutScheme = options();
    withoutScheme.serviceBaseURL = service.baseURL().substr(std::string("http://").size());
    WrenlyProcess wrenly(withoutScheme);
    wrenly.start();

    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly").empty()) << wrenly.standardError();
    const std::string sentence = "The service address in Wrenly's settings is not a valid web address.";
    EXPECT_TRUE(platform::testing::waitUntil([&] { return shows(wrenly.pid(), sentence); }, hangBound()))
        << "the sign-in window does not show: " << sentence;
    EXPECT_FALSE(shows(wrenly.pid(), "Can't reach Wrenly servers. Check your connection."));
    EXPECT_TRUE(testsupport::saveScreenshot("Application-InvalidServiceAddress"));
    EXPECT_TRUE(wrenly.waitForLogLine("service/baseURL is \"" + withoutScheme.serviceBaseURL + "\""))
        << wrenly.debugLog();
    EXPECT_TRUE(service.requests().empty());

    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}
