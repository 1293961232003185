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
#include <cstring>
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
#include "tests/support/ScratchFolder.h"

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
    explicit DroppingServer(const std::filesystem::path& path) {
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
    }

private:
    int listener_ = -1;
    std::thread thread_;
};

// A PulseAudio server of the test's own, with a virtual microphone as its
// default source, that the test stops and starts again; the test desktop's
// daemon is left alone for the other tests.
class PrivateAudioServer {
public:
    PrivateAudioServer() { start(); }
    ~PrivateAudioServer() { stop(SIGTERM); }
    PrivateAudioServer(const PrivateAudioServer&) = delete;
    PrivateAudioServer& operator=(const PrivateAudioServer&) = delete;

    [[nodiscard]] std::string address() const { return "unix:" + (folder_.path() / "native").string(); }

    void restart(int signal) {
        stop(signal);
        start();
    }

    // Whether the virtual microphone is being recorded, as the server's own
    // tool reads it.
    [[nodiscard]] bool microphoneRunning() const {
        std::istringstream sources(testaudio::output({"pactl", "-s", address(), "list", "short", "sources"}));
        for (std::string line; std::getline(sources, line);)
            if (line.find("\tvirtual_mic\t") != std::string::npos) return line.find("RUNNING") != std::string::npos;
        return false;
    }

private:
    void start() {
        std::vector<std::string> environment{"PULSE_RUNTIME_PATH=" + folder_.path().string(),
                                             "PULSE_STATE_PATH=" + folder_.path().string()};
        for (char** variable = environ; *variable != nullptr; ++variable)
            // Off the session bus: the test desktop's daemon holds the name there.
            if (std::strncmp(*variable, "PULSE_", 6) != 0 &&
                std::strncmp(*variable, "DBUS_SESSION_BUS_ADDRESS=", 25) != 0)
                environment.emplace_back(*variable);
        const std::vector<std::string> arguments{
            "pulseaudio",
            "--daemonize=no",
            "-n",
            "--use-pid-file=no",
            "--exit-idle-time=-1",
            "--load=module-native-protocol-unix auth-anonymous=1 socket=" + (folder_.path() / "native").string(),
            "--load=module-null-sink sink_name=mic_sink",
            "--load=module-remap-source master=mic_sink.monitor source_name=virtual_mic"};
        std::vector<char*> argv, envp;
        for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        for (const auto& variable : environment) envp.push_back(const_cast<char*>(variable.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) throw std::runtime_error("cannot start a private pulseaudio");
        const bool up = waitUntil([&] {
            try {
                testaudio::output({"pactl", "-s", address(), "set-default-source", "virtual_mic"});
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        });
        if (!up) throw std::runtime_error("the private pulseaudio did not come up at " + address());
    }

    void stop(int signal) {
        if (pid_ <= 0) return;
        ::kill(pid_, signal);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    testaudio::ScratchFolder folder_;
    pid_t pid_ = -1;
};

// A client recording the default source, until the end of its scope.
class Recorder {
public:
    Recorder() { pid_ = testaudio::spawn({"parec", "--raw", "/dev/null"}); }
    ~Recorder() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

// The input probe in a process of its own, asked one question at a time.
class ProbeProcess {
public:
    ProbeProcess() {
        // A probe that died must fail the test by name, not end this process
        // with the signal a write to its closed pipe raises.
        ::signal(SIGPIPE, SIG_IGN);
        int questions[2], answers[2];
        if (::pipe2(questions, O_CLOEXEC) != 0 || ::pipe2(answers, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, questions[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, answers[1], STDOUT_FILENO);
        char program[] = WRENLY_INPUT_PROBE_ASKER;
        char* arguments[] = {program, nullptr};
        // The probe runs the product's code, which meets SIGPIPE as the
        // application does: it starts with the signal's default action.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
        const int spawned = posix_spawn(&pid_, program, &actions, &attributes, arguments, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(questions[0]);
        ::close(answers[1]);
        questions_ = questions[1];
        answers_ = ::fdopen(answers[0], "r");
        if (spawned != 0) throw std::runtime_error("cannot start " WRENLY_INPUT_PROBE_ASKER);
    }
    ~ProbeProcess() {
        ::close(questions_);
        std::fclose(answers_);
        ::waitpid(pid_, nullptr, 0);
    }
    ProbeProcess(const ProbeProcess&) = delete;
    ProbeProcess& operator=(const ProbeProcess&) = delete;

    bool inputRunning() {
        if (::write(questions_, "?\n", 2) != 2) throw std::runtime_error("the probe process is gone");
        char answer[8] = {};
        if (std::fgets(answer, sizeof answer, answers_) == nullptr)
            throw std::runtime_error("the probe process is gone");
        return answer[0] == '1';
    }

private:
    pid_t pid_ = -1;
    int questions_ = -1;
    FILE* answers_ = nullptr;
};

// The kept connection outlives the server it was made to: after a restart,
// the first question must already be answered by the new server, or an
// ongoing call would read as ended.
TEST(MeetingDetectionSession, TheInputProbeAnswersAtOnceAfterTheAudioServerRestarted) {
    PrivateAudioServer server;
    ScopedEnvironment environment;
    environment.set("PULSE_SERVER", server.address());
    ProbeProcess probe;
    for (const int signal : {SIGTERM, SIGKILL}) {
        ASSERT_FALSE(probe.inputRunning()) << signal;  // the connection is made, and kept
        server.restart(signal);
        {
            Recorder recorder;
            ASSERT_TRUE(waitUntil([&] { return server.microphoneRunning(); })) << signal;
            EXPECT_TRUE(probe.inputRunning()) << "first question after a restart by signal " << signal;
        }
        // The server may list the microphone as running for a moment after
        // its recorder ended, and the probe would truly say so.
        ASSERT_TRUE(waitUntil([&] { return !server.microphoneRunning(); }))
            << "the audio server still lists the microphone as running after its recorder ended (signal " << signal
            << ")";
    }
}

TEST(MeetingDetectionSession, AnAudioServerThatIsGoneAnswersNotRunning) {
    const testsupport::ScratchFolder scratch("wrenly-probe");
    const auto socket = scratch.path() / "native";
    DroppingServer dropping(socket);
    for (const std::string& server :
         std::vector<std::string>{"unix:/nonexistent/wrenly-pulse", "unix:" + socket.string()}) {
        ScopedEnvironment environment;
        environment.set("PULSE_SERVER", server);
        EXPECT_FALSE(platform::defaultInputRunningSomewhere()) << server;
    }
}

}  // namespace
