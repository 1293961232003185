// The dictionary page in the built `wrenly` on the test desktop: reached from
// the sidebar with the pointer, a word typed by XTest is listed and stored,
// and it is listed again after a restart. Listed means a screen reader finds
// the word as a row of the page's list, drawn in its card. Each step leaves a
// picture of the whole screen in <build>/screenshots/.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <csignal>
#include <functional>
#include <source_location>

#include "AccessibleTree.h"
#include "LocalWebService.h"
#include "WrenlyProcess.h"
#include "core/RiloConstants.h"
#include "platform/foundation/SecretStore.h"
#include "service/SessionStore.h"
#include "storage/DatabaseStorage.h"
#include "tests/fixtures/desktop/TestWindow.h"

// Last: its macros clash with the names of Qt and GoogleTest.
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using testsupport::hangBound;
using testsupport::ScriptedAnswer;
using testsupport::WrenlyProcess;

namespace {

constexpr const char* fullyInitialized = "[Wrenly] App fully initialized — floating indicator + meeting panel active";

// Where the main window's parts sit, from its top left corner: the sidebar's
// third entry, and the add field to the right of the 200-wide sidebar.
constexpr int dictionaryTabX = 100;
constexpr int dictionaryTabY = 142;
constexpr int dictionaryTabFillX = 170;  // right of the entry's label, where only its fill is
constexpr int addFieldX = 320;
constexpr int addFieldY = 83;
constexpr int firstRowY = 131;

// The window's top left corner on the screen.
QPoint originOf(unsigned long window) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    XCloseDisplay(display);
    return {x, y};
}

// Whether the first row of the word list is drawn: the list card's fill where
// the empty page shows the background.
bool showsFirstRow(const QImage& screen, unsigned long window) {
    const QColor pixel = screen.pixelColor(originOf(window) + QPoint(addFieldX, firstRowY));
    return pixel.red() >= 26 && pixel.red() <= 34;  // the card (30), not the background (20)
}

// Whether the sidebar's dictionary entry is drawn selected, which it is in
// the frame that draws the dictionary page.
bool drawsTheDictionaryPage(const QImage& screen, unsigned long window) {
    const QColor pixel = screen.pixelColor(originOf(window) + QPoint(dictionaryTabFillX, dictionaryTabY));
    return pixel.red() >= 200;  // the selected entry's light fill, not the sidebar (17)
}

QImage screen(const std::string& name) {
    static int argc = 1;
    static char program[] = "WrenlyApplicationTests";
    static char* argv[] = {program, nullptr};
    if (!QGuiApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "xcb");
        new QGuiApplication(argc, argv);  // lives as long as the test program
    }
    const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    const std::string folder = std::string(WRENLY_BINARY_DIR) + "/screenshots";
    std::filesystem::create_directories(folder);
    image.save(QString::fromStdString(folder + "/wrenly-dictionary-" + name + ".png"));
    return image;
}

void clickAt(unsigned long window, int x, int y) {
    (void)testsupport::runForOutput({"xdotool", "mousemove", "--window", std::to_string(window), std::to_string(x),
                                     std::to_string(y), "click", "1"});
}

// Whether the application shows its dictionary page, as a screen reader finds
// it. A reading that fails names `where`, the test's line that asked, as do
// the helpers below.
bool showsDictionaryPage(pid_t pid, const std::source_location& where = std::source_location::current()) {
    const auto names = testsupport::showingNames(testsupport::accessibleTreeOf(pid, where));
    return std::find(names.begin(), names.end(), "Sync with cloud") != names.end();
}

// Whether a screen reader finds `word` as a shown row of a list. The card's
// fill alone is drawn for a list without rows, or with rows of other words.
bool listsWord(pid_t pid, const std::string& word,
               const std::source_location& where = std::source_location::current()) {
    const auto tree = testsupport::accessibleTreeOf(pid, where);
    return std::any_of(tree.begin(), tree.end(), [&](const testsupport::AccessibleNode& node) {
        return node.showing && node.role == "list item" && node.name == word;
    });
}

// Clicks the sidebar's dictionary entry once a screen reader finds it shown,
// and waits for the page: one click has to open it.
::testing::AssertionResult openDictionaryPage(pid_t pid, unsigned long window,
                                              const std::source_location& where = std::source_location::current()) {
    const auto showsEntry = [&] {
        const auto names = testsupport::showingNames(testsupport::accessibleTreeOf(pid, where));
        return std::find(names.begin(), names.end(), "Dictionary") != names.end();
    };
    if (!platform::testing::waitUntil(showsEntry, hangBound(), nullptr, where))
        return ::testing::AssertionFailure() << "the sidebar shows no dictionary entry";
    clickAt(window, dictionaryTabX, dictionaryTabY);
    if (!platform::testing::waitUntil([&] { return showsDictionaryPage(pid, where); }, hangBound(), nullptr, where))
        return ::testing::AssertionFailure() << "the sidebar click opened no dictionary page";
    return ::testing::AssertionSuccess();
}

// The screen once it has drawn what `drawn` looks for in it; the last one
// taken when it never does.
QImage screenOnce(const std::string& name, const std::function<bool(const QImage&)>& drawn,
                  const std::source_location& where = std::source_location::current()) {
    QImage image;
    platform::testing::waitUntil(
        [&] {
            image = screen(name);
            return drawn(image);
        },
        hangBound(), nullptr, where);
    return image;
}

std::vector<std::string> storedWords(const std::filesystem::path& store) {
    platform::InMemorySecretStore noSecrets;
    rilo::DatabaseStorage storage(store, noSecrets);
    std::vector<std::string> texts;
    for (const auto& word : storage.getAllWords()) texts.push_back(word.text);
    return texts;
}

// A signed-in user, so that the main window opens at start; the session is
// the desktop Secret Service's and is forgotten afterwards.
class DictionaryPage : public ::testing::Test {
protected:
    void SetUp() override {
        service.script("POST", "/api/auth/refresh",
                       {ScriptedAnswer::json(
                           200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 4102444800.0}})});
        rilo::SessionStore session(secrets);
        session.setAuthToken("access-1");
        session.setRefreshToken("refresh-1");
        session.setTokenExpiresAt(4102444800.0);
    }
    void TearDown() override {
        for (const char* key : {rilo::SessionStore::tokenKey, rilo::SessionStore::refreshTokenKey,
                                rilo::SessionStore::expiresAtKey, rilo::SessionStore::accountKey})
            secrets->remove(key);
    }

    testsupport::LocalWebService service;
    std::shared_ptr<platform::SecretStore> secrets =
        platform::makeDesktopSecretStore(std::string(rilo::RiloConstants::bundleIdentifier));
};

}  // namespace

TEST_F(DictionaryPage, AWordTypedOnThePageIsListedStoredAndListedAfterARestart) {
    WrenlyProcess wrenly({service.baseURL(), /*onboarded=*/true, true});
    wrenly.start();
    auto windows = testsupport::waitForWindow(wrenly.pid(), "Wrenly");
    ASSERT_FALSE(windows.empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized)) << wrenly.debugLog();
    const unsigned long window = windows.front();

    ASSERT_TRUE(openDictionaryPage(wrenly.pid(), window));
    // The page is drawn a moment after it shows; until then the screen holds the one before.
    const QImage empty = screenOnce("empty", [&](const QImage& image) { return drawsTheDictionaryPage(image, window); });
    EXPECT_TRUE(drawsTheDictionaryPage(empty, window));
    EXPECT_FALSE(showsFirstRow(empty, window));
    clickAt(window, addFieldX, addFieldY);
    // The click gives the window the keyboard, if it did not have it yet.
    ASSERT_TRUE(platform::testing::waitUntil([&] { return testsupport::activeWindow() == window; }, hangBound()));
    (void)testsupport::runForOutput({"xdotool", "type", "--delay", "40", "Sonavex"});
    (void)testsupport::runForOutput({"xdotool", "key", "Return"});
    EXPECT_TRUE(platform::testing::waitUntil(
        [&] { return storedWords(wrenly.storeFile()) == std::vector<std::string>{"Sonavex"}; }, hangBound()))
        << wrenly.debugLog();
    EXPECT_TRUE(platform::testing::waitUntil([&] { return listsWord(wrenly.pid(), "Sonavex"); }, hangBound()))
        << testsupport::describeShowing(wrenly.pid());
    EXPECT_TRUE(
        showsFirstRow(screenOnce("listed", [&](const QImage& image) { return showsFirstRow(image, window); }), window));

    wrenly.signal(SIGTERM);
    ASSERT_EQ(wrenly.waitForExit(), std::optional<int>(0)) << wrenly.standardError();

    wrenly.start();
    windows = testsupport::waitForWindow(wrenly.pid(), "Wrenly");
    ASSERT_FALSE(windows.empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized));
    ASSERT_TRUE(openDictionaryPage(wrenly.pid(), windows.front()));
    EXPECT_EQ(storedWords(wrenly.storeFile()), std::vector<std::string>{"Sonavex"});
    // Before the picture's wait: a list that never comes fails here, and the
    // wait after a failure is short, so the test ends within its time limit.
    EXPECT_TRUE(platform::testing::waitUntil([&] { return listsWord(wrenly.pid(), "Sonavex"); }, hangBound()))
        << testsupport::describeShowing(wrenly.pid());
    const QImage restarted =
        screenOnce("restarted", [&](const QImage& image) { return showsFirstRow(image, windows.front()); });
    EXPECT_TRUE(showsFirstRow(restarted, windows.front()));

    wrenly.signal(SIGTERM);
    EXPECT_EQ(wrenly.waitForExit(), std::optional<int>(0));
}
