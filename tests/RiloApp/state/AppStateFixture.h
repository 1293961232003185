// An application state wired to fakes on virtual time, with its store in a
// fresh temporary folder and its phase notifications recorded in order.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fakes.h"
#include "core/DebugLog.h"
#include "platform/foundation/ManualScheduler.h"
#include "storage/DatabaseQueue.h"

namespace testsupport {

inline std::filesystem::path makeTemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "wrenly-appstate-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a temporary folder");
    return pattern;
}

struct PhaseChange {
    std::string state;
    std::string mode;
    bool operator==(const PhaseChange&) const = default;
};

struct AppStateFixture {
    std::filesystem::path folder = makeTemporaryFolder();
    platform::ManualScheduler scheduler;
    platform::InMemorySecretStore secrets;
    platform::NotificationCenter notifications;
    FakeWebService web;
    rilo::WebServicePort* api = nullptr;  // `web` unless a test points it elsewhere
    FakeWorkspace workspace;
    FakeClipboard clipboard;
    bool trusted = true;
    std::function<bool()> trustCheck;              // answers the trust check instead of `trusted` when set
    platform::Scheduler* pollScheduler = nullptr;  // the Accessibility poller's, when not `scheduler`

    // Owned by the state once made; kept here to script and inspect.
    ManualTaskRunner* runner = nullptr;
    FakeRecorder* recorder = nullptr;
    ScriptedEngine<rilo::SpeechEngineProtocol>* speech = nullptr;
    FakeOnDeviceEngine* onDevice = nullptr;
    FakeInjector* injector = nullptr;
    FakeHotkeys* hotkeys = nullptr;
    FakeMeetingManager* meetings = nullptr;  // unless `meetingManager` was set before make()
    std::unique_ptr<rilo::MeetingManagerProtocol> meetingManager;
    rilo::AppState::LiveAssistFactory liveAssistFactory;  // none is made when empty
    FakeScreenCapture* screen = nullptr;

    std::vector<PhaseChange> changes;
    int signInRequests = 0;
    platform::Subscription phaseWatch =
        notifications.addObserver(rilo::riloDictationStateChanged, [this](const platform::Notification& n) {
            changes.push_back({n.userInfo.at("state"), n.userInfo.at("mode")});
            EXPECT_EQ(n.userInfo.size(), 2u);
        });
    platform::Subscription authWatch =
        notifications.addObserver("wrenlyRequiresAuth", [this](const platform::Notification&) { ++signInRequests; });

    std::unique_ptr<rilo::AppState> state;

    explicit AppStateFixture(bool build = true) {
        if (build) state = make();
    }
    ~AppStateFixture() {
        state.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    [[nodiscard]] std::filesystem::path databaseURL() const { return folder / "Wrenly" / "wrenly.sqlite"; }

    // Runs `sql` on the store file through a connection of its own.
    void storeExecute(const std::string& sql, const rilo::StatementArguments& arguments = {}) const {
        rilo::DatabaseQueue(databaseURL()).write([&](rilo::Database& database) { database.execute(sql, arguments); });
    }
    // From now on every `operation` ("INSERT" or "UPDATE") on `table` fails
    // with `message`, as under a full disk or a lock held past the time-out.
    void refuseStoreWrites(const std::string& table, const std::string& operation, const std::string& message) const {
        storeExecute("CREATE TRIGGER refuse" + operation + table + " BEFORE " + operation + " ON " + table +
                     " BEGIN SELECT RAISE(ABORT, '" + message + "'); END");
    }
    [[nodiscard]] static std::string debugLogText() {
        std::ifstream in(rilo::debugLogPath(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::unique_ptr<rilo::AppState> make() {
        rilo::AppState::Services services;
        services.databaseURL = databaseURL();
        services.secrets = &secrets;
        services.scheduler = &scheduler;
        auto ownedRunner = std::make_unique<ManualTaskRunner>();
        runner = ownedRunner.get();
        services.runner = std::move(ownedRunner);
        auto ownedRecorder = std::make_unique<FakeRecorder>();
        recorder = ownedRecorder.get();
        services.audioRecorder = std::move(ownedRecorder);
        auto ownedSpeech = std::make_unique<ScriptedEngine<rilo::SpeechEngineProtocol>>();
        speech = ownedSpeech.get();
        services.speechEngine = std::move(ownedSpeech);
        auto ownedOnDevice = std::make_unique<FakeOnDeviceEngine>();
        onDevice = ownedOnDevice.get();
        services.parakeetEngine = std::move(ownedOnDevice);
        auto ownedInjector = std::make_unique<FakeInjector>();
        injector = ownedInjector.get();
        services.textInjector = std::move(ownedInjector);
        auto ownedHotkeys = std::make_unique<FakeHotkeys>();
        hotkeys = ownedHotkeys.get();
        services.hotkeyManager = std::move(ownedHotkeys);
        if (meetingManager) {
            services.meetingManager = std::move(meetingManager);
        } else {
            auto ownedMeetings = std::make_unique<FakeMeetingManager>();
            meetings = ownedMeetings.get();
            services.meetingManager = std::move(ownedMeetings);
        }
        auto ownedScreen = std::make_unique<FakeScreenCapture>();
        screen = ownedScreen.get();
        services.screenCapture = std::move(ownedScreen);
        services.apiClient = api ? api : &web;
        services.workspace = &workspace;
        services.clipboard = &clipboard;
        services.isAccessibilityTrusted = [this] { return trustCheck ? trustCheck() : trusted; };
        services.pollScheduler = pollScheduler;
        services.notifications = &notifications;
        services.makeLiveAssistService = liveAssistFactory;
        return std::make_unique<rilo::AppState>(std::move(services));
    }

    // Runs background work and the main thread's queue until both are empty.
    void settle() {
        for (;;) {
            scheduler.runPending();
            if (!runner->runAll()) break;
        }
    }
    // Moves virtual time on in small steps, settling after each.
    void advance(double seconds) {
        settle();
        const int steps = static_cast<int>(seconds * 100 + 0.5);
        for (int i = 0; i < steps; ++i) {
            scheduler.advance(platform::Seconds(0.01));
            settle();
        }
    }
    // One whole push-to-talk dictation, the 1.5 s of any reset included.
    void dictate() {
        state->startDictation();
        settle();
        state->stopDictation();
        advance(2.0);
    }
    [[nodiscard]] std::vector<std::string> states() const {
        std::vector<std::string> names;
        for (const auto& change : changes) names.push_back(change.state);
        return names;
    }
    [[nodiscard]] std::vector<std::string> inserted() const {
        std::vector<std::string> texts;
        for (const auto& call : injector->calls)
            if (call.kind != "enter") texts.push_back(call.text);
        return texts;
    }
};

}  // namespace testsupport
