// The built application on the test desktop (scripts/lib/with-test-services):
// Xvfb with openbox and a system tray, the accessibility bus, the PulseAudio
// virtual microphone and the Secret Service, with the local web service as
// the maker's service. Each test runs `wrenly` as a child process with a
// scratch home and looks at it from outside: its windows, its tray icon, its
// log, its store and its exit status.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "LocalWebService.h"
#include "WrenlyProcess.h"
#include "core/RiloConstants.h"
#include "platform/foundation/SecretStore.h"
#include "service/SessionStore.h"
#include "storage/DatabaseStorage.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/fixtures/desktop/UserKeyboard.h"

using namespace std::chrono_literals;
using testsupport::ScriptedAnswer;
using testsupport::WrenlyProcess;

namespace {

constexpr const char* fullyInitialized = "[Wrenly] App fully initialized — floating indicator + meeting panel active";
constexpr const char* polishedText = "Polished by the test service.";

class Application : public ::testing::Test {
protected:
    void SetUp() override {
        // The Secret Service is the session's: no test inherits another's sign-in.
        forgetSession();
        service.script("POST", "/api/auth/refresh",
                       {ScriptedAnswer::json(
                           200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 4102444800.0}})});
        service.script("POST", "/api/polish", {ScriptedAnswer::json(200, {{"polished", polishedText}})});
    }
    void TearDown() override { forgetSession(); }

    void forgetSession() {
        for (const char* key :
             {rilo::SessionStore::tokenKey, rilo::SessionStore::refreshTokenKey, rilo::SessionStore::expiresAtKey})
            secrets->remove(key);
    }
    void storeSession() {
        rilo::SessionStore session(secrets);
        session.setAuthToken("access-1");
        session.setRefreshToken("refresh-1");
        session.setTokenExpiresAt(4102444800.0);
    }
    WrenlyProcess::Options options(bool onboarded = false) { return {service.baseURL(), onboarded, true}; }
    static void expectQuitsWithStatusZero(WrenlyProcess& wrenly) {
        const auto status = wrenly.waitForExit(20s);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 0) << wrenly.standardError();
    }

    testsupport::LocalWebService service;
    std::shared_ptr<platform::SecretStore> secrets =
        platform::makeDesktopSecretStore(std::string(rilo::RiloConstants::bundleIdentifier));
};

// Presses a key with xdotool in the window that has the keyboard.
void pressKey(const std::string& key) {
    (void)testsupport::runForOutput({"xdotool", "key", "--clearmodifiers", key});
}

}  // namespace

TEST_F(Application, AFreshUserGetsTheTrayIconAndTheSignInWindow) {
    ASSERT_TRUE(secrets->persistent()) << "the test desktop needs its Secret Service";
    WrenlyProcess wrenly(options());
    wrenly.start();

    EXPECT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly", 20s).empty()) << wrenly.standardError();
    std::optional<unsigned long> icon;
    platform::testing::waitUntil([&] { return (icon = testsupport::trayIconOf(wrenly.pid())).has_value(); }, 10s);
    EXPECT_TRUE(icon.has_value()) << "no icon of Wrenly's inside the system tray";
    EXPECT_TRUE(service.requests("POST", "/api/auth/refresh").empty());
    EXPECT_TRUE(wrenly.waitForLogLine("[Wrenly] isLoggedIn=false → showing auth", 5s));

    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(Application, QuitWrenlyInTheTrayMenuEndsWithStatusZero) {
    WrenlyProcess wrenly(options());
    wrenly.start();
    std::optional<unsigned long> icon;
    ASSERT_TRUE(
        platform::testing::waitUntil([&] { return (icon = testsupport::trayIconOf(wrenly.pid())).has_value(); }, 20s));
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly", 20s).empty());

    // A right click opens the tray menu, which takes the keyboard; its last
    // entry is "Quit Wrenly".
    const std::string window = std::to_string(*icon);
    (void)testsupport::runForOutput({"xdotool", "mousemove", "--window", window, "4", "4", "click", "3"});
    std::this_thread::sleep_for(700ms);
    pressKey("Up");
    pressKey("Return");
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(Application, SignedInDictationIsPolishedInsertedAndStored) {
    testaudio::ScratchFolder scratch;
    const auto speech = testaudio::makeSpeech(scratch.path(), "dictation", "please send the report to the team today");
    storeSession();
    WrenlyProcess wrenly(options(/*onboarded=*/true));
    wrenly.start();

    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly", 20s).empty()) << wrenly.standardError();
    ASSERT_TRUE(wrenly.waitForLogLine(fullyInitialized, 30s)) << wrenly.debugLog();
    EXPECT_EQ(service.requests("POST", "/api/auth/refresh").size(), 1u);
    EXPECT_FALSE(wrenly.hasMapped("libtorch")) << "the model runtime loads only for a model";
    // The live-assist service is made at start and follows the meeting phase.
    EXPECT_TRUE(wrenly.waitForLogLine("[LiveAssist] Phase changed to idle, shouldBeActive=false, isLoggedIn=true", 5s))
        << wrenly.debugLog();

    platform::testing::TestWindow entry({.text = ""});
    ASSERT_TRUE(entry.waitForLine("ready"));
    std::this_thread::sleep_for(500ms);  // the window manager hands the focus over

    platform::testing::UserKeyboard user;
    user.press(XK_Control_R);
    std::this_thread::sleep_for(600ms);  // past the hold delay, and the recorder is up
    testaudio::run({"paplay", "--device=mic_sink", speech.string()});
    std::this_thread::sleep_for(500ms);
    user.release(XK_Control_R);

    EXPECT_TRUE(entry.waitForLine(std::string("text:") + polishedText + " ", 60s)) << wrenly.debugLog();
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
    EXPECT_FALSE(dictations[0].rawText.empty());
}

TEST_F(Application, AnUnreadableStoreIsMovedAsideAndItsNewPlaceNamed) {
    WrenlyProcess wrenly(options());
    std::filesystem::create_directories(wrenly.storeFile().parent_path());
    const std::string garbage(4096, 'g');
    std::ofstream(wrenly.storeFile(), std::ios::binary) << garbage;
    wrenly.start();

    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly started with a new database", 20s).empty())
        << wrenly.standardError();
    const std::string log = wrenly.debugLog();
    const std::string marker = "moved aside to ";
    const auto at = log.find(marker);
    ASSERT_NE(at, std::string::npos) << log;
    const std::filesystem::path movedTo = log.substr(at + marker.size(), log.find('\n', at) - at - marker.size());
    EXPECT_EQ(movedTo.parent_path(), wrenly.storeFile().parent_path());
    std::ifstream moved(movedTo, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), garbage);

    pressKey("Return");
    EXPECT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Sign in to Wrenly", 20s).empty());
    wrenly.signal(SIGTERM);
    expectQuitsWithStatusZero(wrenly);
}

TEST_F(Application, AStoreFolderThatIsAFileStopsWithTheReason) {
    WrenlyProcess wrenly(options());
    std::ofstream(wrenly.storeFile().parent_path()) << "not a folder";
    wrenly.start();

    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly cannot start", 20s).empty())
        << wrenly.standardError();
    EXPECT_NE(wrenly.standardError().find("Cannot initialize database after recovery: "), std::string::npos)
        << wrenly.standardError();
    pressKey("Return");
    const auto status = wrenly.waitForExit(20s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
}

TEST_F(Application, WithoutADisplayItStopsAtOnceAndSaysWhy) {
    auto withoutDisplay = options();
    withoutDisplay.withDisplay = false;
    WrenlyProcess wrenly(withoutDisplay);
    wrenly.start();
    const auto status = wrenly.waitForExit(5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 1);
    EXPECT_NE(wrenly.standardError().find("Wrenly needs an X11 display"), std::string::npos);
}
