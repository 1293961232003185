// Call detection against a real session: Xvfb with openbox, the
// accessibility bus and the PulseAudio daemon with its virtual microphone
// (scripts/lib/with-test-services).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include "meeting/MeetingAppDetector.h"
#include "platform/audio/capture/DefaultInputProbe.h"
#include "platform/desktop/AtspiAccessibility.h"
#include "platform/desktop/DesktopPermissions.h"
#include "platform/desktop/X11Workspace.h"
#include "platform/foundation/ManualScheduler.h"
#include "tests/audio/SpeechAudio.h"
#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/fixtures/desktop/XClientWindow.h"
#include "tests/support/ScopedEnvironment.h"

extern char** environ;

namespace {

using platform::RunningApplication;
using platform::X11Workspace;
using platform::testing::waitUntil;
using platform::testing::XClientWindow;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::optional<RunningApplication> listed(X11Workspace& workspace, unsigned long window) {
    for (const auto& app : workspace.runningApplications())
        if (app.window == window) return app;
    return std::nullopt;
}

TEST(MeetingDetectionSession, AMeetTabIsDetectedAndItsCallEndsWhenTheTitleChanges) {
    X11Workspace workspace;
    platform::AtspiAccessibility accessibility(workspace);
    ASSERT_TRUE(accessibility.setEnabled(true));
    ASSERT_FALSE(platform::defaultInputRunningSomewhere());

    XClientWindow browser({.applicationId = "com.google.Chrome", .title = "Standup - meet.google.com - Chrome"});
    ASSERT_TRUE(waitUntil([&] { return listed(workspace, browser.id()).has_value(); }));

    platform::ManualScheduler scheduler;
    std::vector<std::string> logLines;
    rilo::MeetingAppDetector detector({&workspace, [] { return platform::accessibilityTrusted(); },
                                       [] { return platform::defaultInputRunningSomewhere(); }},
                                      scheduler,
                                      [&](platform::LogLevel, const std::string& line) { logLines.push_back(line); });
    detector.startDetecting();
    const auto app = detector.detectedApp.get();
    ASSERT_TRUE(app.has_value());
    EXPECT_EQ(app->bundleIdentifier, "com.google.Chrome");
    EXPECT_EQ(app->appName, "Google Meet");
    EXPECT_THAT(detector.runningMeetingApps(), ElementsAre("Google Meet"));

    browser.setTitle("Inbox - Chrome");
    scheduler.advance(platform::Seconds(5));
    EXPECT_FALSE(detector.detectedApp.get().has_value());
    EXPECT_FALSE(detector.isInCall.get());
    EXPECT_THAT(logLines,
                ElementsAre("Call detected: Google Meet", "Call ended — no meeting app detected in call state"));
}

TEST(MeetingDetectionSession, WindowTitlesLeaveOutWhatCannotBeRead) {
    X11Workspace workspace;
    XClientWindow readable({.wmClass = "slack", .title = "Huddle — design", .withProcess = false});
    XClientWindow garbled({.wmClass = "discord", .title = "Voice \xff\xfe connected", .withProcess = false});
    XClientWindow vanishing({.wmClass = "zoom", .title = "Zoom Meeting", .withProcess = false});
    std::optional<RunningApplication> slack, discord, zoom;
    ASSERT_TRUE(waitUntil([&] {
        slack = listed(workspace, readable.id());
        discord = listed(workspace, garbled.id());
        zoom = listed(workspace, vanishing.id());
        return slack && discord && zoom;
    }));
    vanishing.destroy();
    EXPECT_THAT(workspace.windowTitles(*slack), ElementsAre("Huddle — design"));
    EXPECT_THAT(workspace.windowTitles(*discord), IsEmpty());
    EXPECT_THAT(workspace.windowTitles(*zoom), IsEmpty());
    EXPECT_FALSE(slack->isTerminated);
}

TEST(MeetingDetectionSession, TheInputProbeFollowsARecordingClient) {
    ASSERT_FALSE(platform::defaultInputRunningSomewhere());
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = "/usr/bin/parec";
    char* arguments[] = {program, nullptr};
    pid_t recorder = -1;
    ASSERT_EQ(posix_spawn(&recorder, program, &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    EXPECT_TRUE(waitUntil([] { return platform::defaultInputRunningSomewhere(); }));
    ::kill(recorder, SIGTERM);
    ::waitpid(recorder, nullptr, 0);
    EXPECT_TRUE(waitUntil([] { return !platform::defaultInputRunningSomewhere(); }));
}

// The audio server's clients that this process has open, by index.
std::vector<std::string> ownAudioClients() {
    std::vector<std::string> clients;
    std::istringstream listing(testaudio::output({"pactl", "list", "clients"}));
    std::string client;
    for (std::string line; std::getline(listing, line);) {
        if (line.rfind("Client #", 0) == 0) client = line.substr(8);
        if (line.find("application.process.id = \"" + std::to_string(::getpid()) + "\"") != std::string::npos)
            clients.push_back(client);
    }
    return clients;
}

// Detection asks every few seconds: the questions go over one connection,
// not a new one (and its handshake) each time.
TEST(MeetingDetectionSession, TheInputProbeAsksOverOneKeptConnection) {
    ASSERT_FALSE(platform::defaultInputRunningSomewhere());
    const auto first = ownAudioClients();
    ASSERT_EQ(first.size(), 1u);
    for (int question = 0; question < 3; ++question) EXPECT_FALSE(platform::defaultInputRunningSomewhere());
    EXPECT_EQ(ownAudioClients(), first);
}

// A socket that takes a connection and drops it at once, like a server
// that goes away in the middle of a conversation.
class DroppingServer {
public:
    explicit DroppingServer(const std::filesystem::path& path) : path_(path) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 4);
        thread_ = std::thread([this] {
            for (;;) {
                const int client = ::accept(listener_, nullptr, nullptr);
                if (client < 0) return;
                ::close(client);
            }
        });
    }
    ~DroppingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        std::filesystem::remove(path_);
    }

private:
    std::filesystem::path path_;
    int listener_ = -1;
    std::thread thread_;
};

TEST(MeetingDetectionSession, AnAudioServerThatIsGoneAnswersNotRunning) {
    const auto socket = std::filesystem::temp_directory_path() / ("wrenly-probe-" + std::to_string(::getpid()));
    DroppingServer dropping(socket);
    for (const std::string& server :
         std::vector<std::string>{"unix:/nonexistent/wrenly-pulse", "unix:" + socket.string()}) {
        ScopedEnvironment environment;
        environment.set("PULSE_SERVER", server);
        EXPECT_FALSE(platform::defaultInputRunningSomewhere()) << server;
    }
}

}  // namespace
