#include "PrivateBus.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include "tests/fixtures/desktop/TestWindow.h"
#include "tests/support/WaitUntil.h"

extern char** environ;

namespace testsupport {

Child::Child(std::vector<std::string> argv, const std::filesystem::path& log,
             const std::vector<std::string>& extraEnvironment, const std::filesystem::path& input) {
    std::vector<char*> args;
    for (auto& each : argv) args.push_back(each.data());
    args.push_back(nullptr);
    std::vector<std::string> entries(extraEnvironment);
    for (char** entry = environ; *entry; ++entry) entries.emplace_back(*entry);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    const int failed = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Child::~Child() {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

PrivateBus::PrivateBus(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(servicesFolder());
    std::ofstream(folder / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>"
           "<servicedir>"
        << servicesFolder().string()
        << "</servicedir><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
    const auto addressFile = folder / "address";
    daemon_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--nofork", "--config-file=" + (folder / "bus.conf").string(),
                                 "--print-address=1"},
        addressFile);
    const bool up = platform::testing::waitUntil(
        [&] {
            std::ifstream in(addressFile);
            std::getline(in, address_);
            return !address_.empty();
        },
        hangBound());
    if (!up) throw std::runtime_error("the private bus did not start");
}

}  // namespace testsupport
