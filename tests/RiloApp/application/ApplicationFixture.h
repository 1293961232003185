// What every test of the built application starts from: the local web
// service answering sign-in refreshes and polish requests, the Secret
// Service cleared of any earlier session, and the ways to sign in, start
// `wrenly`, dictate into it and see it quit.
#pragma once

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

#include "LocalWebService.h"
#include "WrenlyProcess.h"
#include "core/RiloConstants.h"
#include "platform/foundation/SecretStore.h"
#include "service/SessionStore.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/fixtures/desktop/UserKeyboard.h"

namespace testsupport {

inline constexpr const char* fullyInitialized =
    "[Wrenly] App fully initialized — floating indicator + meeting panel active";
inline constexpr const char* polishedText = "Polished by the test service.";

// The orb: the one window of the application as tall as the orb's capsule.
inline std::optional<WindowPlace> orbOf(pid_t pid) {
    for (const auto& place : viewableWindowsOf(pid))
        if (place.height == 48) return place;
    return std::nullopt;
}

// Whether the window manager has given a window of `pid` the keyboard, so
// that the keys a user types go to it.
inline bool holdsTheKeyboard(pid_t pid) {
    const auto active = activeWindow();
    if (!active) return false;
    for (const auto& place : viewableWindowsOf(pid))
        if (place.id == *active) return true;
    return false;
}

class Application : public ::testing::Test {
protected:
    void SetUp() override {
        // The Secret Service is the session's: no test inherits another's sign-in.
        forgetSession();
        service.script("POST", "/api/auth/refresh",
                       {ScriptedAnswer::json(
                           200, {{"token", "access-2"}, {"refreshToken", "refresh-2"}, {"expiresAt", 4102444800.0}})});
        service.script("POST", "/api/polish", {ScriptedAnswer::json(200, {{"polished", polishedText}})});
        // The account the stored session belongs to.
        service.script("GET", "/api/auth/session",
                       {ScriptedAnswer::json(200, {{"user", {{"id", "user-1"}, {"email", "user@example.com"}}}})});
    }
    void TearDown() override { forgetSession(); }

    void forgetSession() {
        for (const char* key : {rilo::SessionStore::tokenKey, rilo::SessionStore::refreshTokenKey,
                                rilo::SessionStore::expiresAtKey, rilo::SessionStore::accountKey})
            secrets->remove(key);
    }
    void storeSession() {
        rilo::SessionStore session(secrets);
        session.setAuthToken("access-1");
        session.setRefreshToken("refresh-1");
        session.setTokenExpiresAt(4102444800.0);
    }
    WrenlyProcess::Options options(bool onboarded = false) { return {service.baseURL(), onboarded, true}; }
    static void expectQuitsWithStatusZero(WrenlyProcess& wrenly,
                                          const std::source_location& where = std::source_location::current()) {
        const ::testing::ScopedTrace calledAt(where.file_name(), static_cast<int>(where.line()), "waited here");
        const auto status = wrenly.waitForExit(hangBound(), where);
        ASSERT_TRUE(status.has_value()) << "still running";
        EXPECT_EQ(*status, 0) << wrenly.standardError();
    }

    // When the dictation key goes up after the speech.
    enum class KeyUp {
        // Once the recording holds all the microphone gave and half a second more.
        afterAPause,
        // As soon as the microphone has given the last word, as a user lets go
        // who stops speaking: Wrenly records nothing after the key goes up,
        // so audio it loses before then is the end of the last word.
        withTheLastWord,
    };

    // Speaks `words` into the microphone while the dictation key (Right Ctrl)
    // is held over a text entry, runs `whileListening` once the orb is up, and
    // waits until the polished text has been typed.
    void dictate(WrenlyProcess& wrenly, const std::string& words, const std::function<void()>& whileListening = {},
                 const std::source_location& where = std::source_location::current()) {
        dictateSpeech(wrenly, testaudio::makeSpeech(scratch.path(), "dictation", words), KeyUp::afterAPause,
                      whileListening, where);
    }
    // The same with the recorded speech `speech`, the key going up as `keyUp` says.
    void dictateSpeech(WrenlyProcess& wrenly, const std::filesystem::path& speech, KeyUp keyUp,
                       const std::function<void()>& whileListening = {},
                       const std::source_location& where = std::source_location::current()) {
        const ::testing::ScopedTrace calledAt(where.file_name(), static_cast<int>(where.line()), "dictated here");
        platform::testing::TestWindow entry({.text = "", .geometry = std::array<int, 4>{0, 720, 400, 80}});
        ASSERT_TRUE(entry.waitForLine("ready", hangBound()));
        // The window manager hands the keyboard to the new window a moment after it shows.
        ASSERT_TRUE(platform::testing::waitUntil([&] { return holdsTheKeyboard(entry.pid()); }, hangBound()))
            << "the text entry did not get the keyboard";

        platform::testing::UserKeyboard user;
        const std::size_t recordingsBefore = wrenly.logLineCount(recorderStarted);
        // A wait that ends unmet ends the dictation there, and the key goes up
        // as the keyboard is dropped: each wait after it would sit out its
        // whole bound as well, and a frozen Wrenly would reach the test's time
        // limit before a failure named it.
        user.press(XK_Control_R);
        if (!platform::testing::waitUntil([&] { return orbOf(wrenly.pid()).has_value(); }, hangBound(), nullptr, where))
            FAIL() << "no orb while the dictation key is held\n" << wrenly.debugLog();
        if (whileListening) whileListening();
        // The orb shows before the microphone is open; speech played sooner is not heard.
        if (!platform::testing::waitUntil([&] { return wrenly.logLineCount(recorderStarted) > recordingsBefore; },
                                          hangBound(), nullptr, where))
            FAIL() << "the microphone did not open\n" << wrenly.debugLog();
        const auto opened = std::chrono::steady_clock::now();
        // paplay returns once the speech has been played out, so the
        // microphone has given its last word.
        testaudio::run({"paplay", "--device=mic_sink", speech.string()});
        if (keyUp == KeyUp::afterAPause && !wrenly.waitForRecordingSince(opened, hangBound(), where))
            FAIL() << "the recording never held the speech\n" << wrenly.debugLog();
        user.release(XK_Control_R);
        ASSERT_TRUE(entry.waitForLine(std::string("text:") + polishedText + " ", hangBound())) << wrenly.debugLog();
    }

    LocalWebService service;
    std::shared_ptr<platform::SecretStore> secrets =
        platform::makeDesktopSecretStore(std::string(rilo::RiloConstants::bundleIdentifier));
    testaudio::ScratchFolder scratch;
};

}  // namespace testsupport
