// The onboarding window of the built application on the test desktop: a
// signed-in user who has not finished the onboarding walks it through the
// accessibility bus, as a screen reader would press its buttons, practises
// a dictation on the held dictation key with speech played into the virtual
// microphone, and finishes; another practises twice with a person's recorded
// speech and gets the same words both times; another user closes the window
// instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <source_location>
#include <sstream>
#include <thread>
#include <vector>

#include "AccessibleTree.h"
#include "LocalWebService.h"
#include "Sonavex/vocabulary/StringUtils.h"
#include "WrenlyProcess.h"
#include "core/RiloConstants.h"
#include "platform/foundation/SecretStore.h"
#include "service/SessionStore.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/fixtures/desktop/UserKeyboard.h"
#include "tests/support/WaitUntil.h"

// X11's headers come last: their macros (None, Bool, Status) would
// otherwise rename the test framework's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

using namespace std::chrono_literals;
using testsupport::ScriptedAnswer;
using testsupport::WrenlyProcess;

namespace {

constexpr const char* onboardingTitle = "Welcome to Wrenly";

// `where` is the test's line that waits, as in the helpers below: a failure
// names it, not theirs.
bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = testsupport::hangBound(),
               const std::source_location& where = std::source_location::current()) {
    return testsupport::waitUntil(condition, timeout, 200ms, where);
}

// A faint noise floor played into the virtual microphone while it lives, as
// a real microphone in a quiet room gives one: white noise at -80 dBFS RMS
// (sox's is not uniform: its RMS lies 9.8 dB under the volume given, and
// its peak about four times its RMS).
class NoiseFloor {
public:
    explicit NoiseFloor(const std::filesystem::path& folder) {
        const auto noise = folder / "noise-floor.wav";
        testaudio::run({"sox", "-R", "-D", "-n", "-r", "16000", "-c", "1", "-b", "16", noise.string(), "synth", "60",
                        "whitenoise", "vol", "0.000308"});
        player_ = testaudio::spawn({"paplay", "--device=mic_sink", noise.string()});
        // A capture that opens before the floor flows starts with digital
        // silence and meets the floor later, as no microphone does. The
        // stream is listed before its audio arrives: the microphone is heard.
        flowing_ = pollUntil([] { return heard(); });
    }
    [[nodiscard]] bool flowing() const { return flowing_; }
    ~NoiseFloor() {
        kill(player_, SIGTERM);
        testaudio::wait(player_);
    }
    NoiseFloor(const NoiseFloor&) = delete;
    NoiseFloor& operator=(const NoiseFloor&) = delete;

private:
    // Whether a tenth of a second from the microphone holds anything but
    // zeros; a microphone that gives nothing for 10 s holds nothing.
    static bool heard() {
        const std::string samples = testaudio::output(
            {"bash", "-c",
             "timeout 10 parec --device=virtual_mic --raw --format=s16le --rate=16000 --channels=1 2>/dev/null"
             " | head -c 3200"});
        return samples.find_first_not_of('\0') != std::string::npos;
    }

    pid_t player_;
    bool flowing_ = false;
};

// Words to substitute, insert or delete to make `text` read `read`, quotes aside.
int wordEdits(const std::string& text, const std::string& read) {
    const auto words = [](std::string line) {
        std::replace(line.begin(), line.end(), '"', ' ');
        std::istringstream in(line);
        return std::vector<std::string>(std::istream_iterator<std::string>(in), {});
    };
    return sonavex::StringUtils::levenshteinDistance(words(text), words(read));
}

// The onboarding window as a screen reader finds and presses it.
class AccessibleApplication {
public:
    explicit AccessibleApplication(pid_t pid) : pid_(pid) {}

    // Waits for a showing object named `name` (a label, a button).
    bool waitFor(const std::string& name, const std::source_location& where = std::source_location::current()) {
        return pollUntil(
            [&] {
                const auto names = testsupport::showingNames(testsupport::accessibleTreeOf(pid_, where));
                return std::find(names.begin(), names.end(), name) != names.end();
            },
            testsupport::hangBound(), where);
    }
    // Presses the showing button named `name` once there is one.
    bool press(const std::string& name, const std::source_location& where = std::source_location::current()) {
        return pollUntil([&] { return testsupport::pressAccessible(pid_, name); }, testsupport::hangBound(), where);
    }

private:
    pid_t pid_;
};

class OnboardingApplication : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt speaks to the accessibility bus whether or not the desktop asked for it.
        setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
        forgetSession();
        rilo::SessionStore session(secrets);
        session.setAuthToken("access-1");
        session.setRefreshToken("refresh-1");
        session.setTokenExpiresAt(4102444800.0);
        service.script("POST", "/api/auth/refresh",
                       {ScriptedAnswer::json(
                           200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 4102444800.0}})});
    }
    void TearDown() override { forgetSession(); }

    void forgetSession() {
        for (const char* key : {rilo::SessionStore::tokenKey, rilo::SessionStore::refreshTokenKey,
                                rilo::SessionStore::expiresAtKey, rilo::SessionStore::accountKey})
            secrets->remove(key);
    }
    // The onboarding flag as the settings file holds it.
    static std::string onboardingFlag(const WrenlyProcess& wrenly) {
        std::ifstream settings(wrenly.home().parent_path() / "config" / "ai.getwrenly.wrenly.conf");
        std::string line;
        while (std::getline(settings, line))
            if (line.rfind("wrenly.onboarding.completed=", 0) == 0) return line.substr(line.find('=') + 1);
        return "";
    }
    // Walks the first pages to the practice dictation.
    static void walkToThePractice(AccessibleApplication& app) {
        ASSERT_TRUE(app.waitFor("Let's get started")) << "the onboarding is not on the accessibility bus";
        ASSERT_TRUE(app.press("Continue"));
        ASSERT_TRUE(app.waitFor("You control your data"));
        ASSERT_TRUE(app.press("Continue"));
        ASSERT_TRUE(app.waitFor("Enable core features"));
        ASSERT_TRUE(app.press("Continue"));
    }
    static void openThePractice(WrenlyProcess& wrenly, AccessibleApplication& app) {
        ASSERT_NO_FATAL_FAILURE(walkToThePractice(app));
        ASSERT_TRUE(app.waitFor("Ready to dictate.")) << wrenly.debugLog();
    }
    // Holds the dictation key while `speech` plays into the virtual microphone,
    // `pause` after the microphone opened, as a user pauses before speaking.
    static void dictate(WrenlyProcess& wrenly, AccessibleApplication& app, const std::filesystem::path& speech,
                        std::chrono::milliseconds pause = 0ms) {
        platform::testing::UserKeyboard user;
        const std::size_t recordingsBefore = wrenly.logLineCount(testsupport::recorderStarted);
        user.press(XK_Control_R);
        ASSERT_TRUE(app.waitFor("Recording... speak now"));
        // The page says so before the microphone is open; speech played sooner is not heard.
        const bool recording =
            pollUntil([&] { return wrenly.logLineCount(testsupport::recorderStarted) > recordingsBefore; });
        const auto opened = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(pause);
        testaudio::run({"paplay", "--device=mic_sink", speech.string()});
        const bool heard = recording && wrenly.waitForRecordingSince(opened);
        user.release(XK_Control_R);
        ASSERT_TRUE(recording) << "the microphone did not open\n" << wrenly.debugLog();
        ASSERT_TRUE(heard) << "the recording never held the speech\n" << wrenly.debugLog();
    }
    static void quit(WrenlyProcess& wrenly, const std::source_location& where = std::source_location::current()) {
        wrenly.signal(SIGTERM);
        const auto status = wrenly.waitForExit(testsupport::hangBound(), where);
        if (!status)
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "still running after SIGTERM";
        else if (*status != 0)
            ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                << "quit with status " << *status << ", not 0\n"
                << wrenly.standardError();
    }

    testsupport::LocalWebService service;
    std::shared_ptr<platform::SecretStore> secrets =
        platform::makeDesktopSecretStore(std::string(rilo::RiloConstants::bundleIdentifier));
};

TEST_F(OnboardingApplication, ANewUserPractisesADictationAndFinishesIntoTheMainWindow) {
    testaudio::ScratchFolder scratch;
    const auto speech = testaudio::makeSpeech(scratch.path(), "practice", "thanks for the call this morning");
    WrenlyProcess wrenly({service.baseURL(), /*onboarded=*/false, true});
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), onboardingTitle).empty()) << wrenly.standardError();

    AccessibleApplication app(wrenly.pid());
    ASSERT_NO_FATAL_FAILURE(openThePractice(wrenly, app));
    ASSERT_NO_FATAL_FAILURE(dictate(wrenly, app, speech));
    ASSERT_TRUE(app.waitFor("Your words appeared on the right!")) << wrenly.debugLog();

    ASSERT_TRUE(app.press("Continue"));
    ASSERT_TRUE(app.waitFor("Ask Mode"));
    ASSERT_TRUE(app.press("Skip"));
    ASSERT_TRUE(app.waitFor("You're all set!"));
    EXPECT_EQ(onboardingFlag(wrenly), "false");
    ASSERT_TRUE(app.press("Finish"));

    EXPECT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.debugLog();
    EXPECT_TRUE(pollUntil([&] { return testsupport::windowsOf(wrenly.pid(), onboardingTitle).empty(); }));
    EXPECT_EQ(onboardingFlag(wrenly), "true");
    quit(wrenly);
}

// The first dictation after Wrenly starts meets a recogniser that has heard
// nothing yet; it came out as other words than every later one. The same
// recorded speech, played twice, now reads the same both times, and right,
// with a real microphone's faint noise floor under each dictation (whose
// first second was heard as speech).
TEST_F(OnboardingApplication, TheFirstPracticeDictationAfterStartReadsTheSameSpeechAsTheSecond) {
    // A person reading "ten of clubs": read the same however the microphone's
    // recording happens to start around it.
    const std::filesystem::path speech = "/usr/share/pocketsphinx/test/data/cards/001.wav";
    ASSERT_TRUE(std::filesystem::exists(speech)) << speech << " (Debian's pocketsphinx-testdata)";
    WrenlyProcess wrenly({service.baseURL(), /*onboarded=*/false, true});
    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), onboardingTitle).empty()) << wrenly.standardError();
    AccessibleApplication app(wrenly.pid());
    ASSERT_NO_FATAL_FAILURE(openThePractice(wrenly, app));

    const std::string transcribed = "[SpeechEngine] transcribed OK: ";
    testaudio::ScratchFolder scratch;
    for (std::size_t attempt = 1; attempt <= 2; ++attempt) {
        {
            NoiseFloor floor(scratch.path());
            ASSERT_TRUE(floor.flowing()) << "the noise floor did not start playing";
            // The test desktop's microphone gives Wrenly its first audio about
            // 1.8 s after the recorder says it started (what plays sooner waits
            // for it), so this pause leaves about two seconds of floor before
            // the speech in the recording: the floor that was heard as speech.
            ASSERT_NO_FATAL_FAILURE(dictate(wrenly, app, speech, 4s));
        }
        ASSERT_TRUE(pollUntil([&] { return wrenly.logLineCount(transcribed) >= attempt; }))
            << "attempt " << attempt << "\n"
            << wrenly.debugLog();
        ASSERT_TRUE(app.waitFor("Your words appeared on the right!"));
    }
    std::vector<std::string> texts;
    std::istringstream log(wrenly.debugLog());
    for (std::string line; std::getline(log, line);)
        if (line.starts_with(transcribed)) texts.push_back(line.substr(transcribed.size()));
    ASSERT_EQ(texts.size(), 2u) << wrenly.debugLog();
    EXPECT_LE(wordEdits(texts[0], "ten of clubs"), 1) << texts[0];
    EXPECT_EQ(texts[0], texts[1]) << "the first dictation after start and the second, of the same speech";
    quit(wrenly);
}

// A settings file written by hand, kept among the user's other files and
// linked into place, with comments, blank lines, its own order and a setting
// Wrenly does not know: finishing the onboarding changes only the flag's line.
TEST_F(OnboardingApplication, FinishingKeepsAHandWrittenSettingsFileApartFromTheFlagsLine) {
    WrenlyProcess wrenly({service.baseURL(), /*onboarded=*/false, true});
    const auto dotfiles = wrenly.home() / "dotfiles";
    std::filesystem::create_directories(dotfiles);
    const std::string handWritten =
        "# Wrenly's settings, kept with my dotfiles\n"
        "; the test service\n"
        "[service]\n"
        "baseURL=" +
        service.baseURL() +
        "\n"
        "\n"
        "[calendar]\n"
        "# sources=~/old.ics\n"
        "useDesktopService = off\n"
        "\n"
        "[General]\n"
        "theme=dark\n"
        "wrenly.onboarding.completed=no\n"
        "# the end\n";
    std::ofstream(dotfiles / "wrenly.conf", std::ios::binary) << handWritten;
    const auto settingsFile = wrenly.configHome() / "ai.getwrenly.wrenly.conf";
    std::filesystem::remove(settingsFile);
    std::filesystem::create_symlink("../home/dotfiles/wrenly.conf", settingsFile);

    wrenly.start();
    ASSERT_FALSE(testsupport::waitForWindow(wrenly.pid(), onboardingTitle).empty()) << wrenly.standardError();
    AccessibleApplication app(wrenly.pid());
    ASSERT_NO_FATAL_FAILURE(walkToThePractice(app));
    ASSERT_TRUE(app.press("Skip"));  // the practice dictation
    ASSERT_TRUE(app.waitFor("Ask Mode"));
    ASSERT_TRUE(app.press("Skip"));
    ASSERT_TRUE(app.waitFor("You're all set!"));
    ASSERT_TRUE(app.press("Finish"));
    EXPECT_FALSE(testsupport::waitForWindow(wrenly.pid(), "Wrenly").empty()) << wrenly.debugLog();
    quit(wrenly);

    std::string expected = handWritten;
    const std::string flag = "wrenly.onboarding.completed=no\n";
    expected.replace(expected.find(flag), flag.size(), "wrenly.onboarding.completed=true\n");
    std::ifstream kept(dotfiles / "wrenly.conf", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), expected);
    EXPECT_TRUE(std::filesystem::is_symlink(settingsFile));
    EXPECT_NE(wrenly.debugLog().find("has the setting theme, which Wrenly does not know"), std::string::npos)
        << wrenly.debugLog();
}

TEST_F(OnboardingApplication, ClosingTheWindowLeavesTheOnboardingUnfinished) {
    WrenlyProcess wrenly({service.baseURL(), /*onboarded=*/false, true});
    wrenly.start();
    const auto windows = testsupport::waitForWindow(wrenly.pid(), onboardingTitle);
    ASSERT_EQ(windows.size(), 1u) << wrenly.standardError();
    AccessibleApplication app(wrenly.pid());
    ASSERT_TRUE(app.waitFor("Let's get started"));

    testsupport::closeLikeTheCloseButton(windows.front());
    EXPECT_TRUE(pollUntil([&] { return testsupport::windowsOf(wrenly.pid(), onboardingTitle).empty(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(testsupport::windowsOf(wrenly.pid(), "Wrenly").empty());
    EXPECT_EQ(onboardingFlag(wrenly), "false");
    quit(wrenly);
    EXPECT_EQ(onboardingFlag(wrenly), "false");
}

}  // namespace
