// Finding the test bus's calendar factory and registry by their programs and
// their bus address: the bus's own answer for a name's process cannot be
// trusted to be in this process's view of process ids.
#include "StoppedCalendarFactory.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/FileContents.h"
#include "tests/support/WaitUntil.h"

namespace servicetest {

namespace {

// Any process may end while it is read: it then reads as empty, so it is on
// no bus and has no parent.
std::string contents(const std::filesystem::path& path) {
    return platform::readFileIfReadable(path).value_or("");
}

bool runsOnThisBus(const std::filesystem::path& process, const std::string& busAddress) {
    const std::string environment = contents(process / "environ");
    const std::string wanted = "DBUS_SESSION_BUS_ADDRESS=" + busAddress;
    for (std::size_t at = 0; at < environment.size();) {
        const std::size_t end = environment.find('\0', at);
        if (environment.compare(at, (end == std::string::npos ? environment.size() : end) - at, wanted) == 0)
            return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

pid_t parentOf(const std::filesystem::path& process) {
    // "pid (name) state ppid ...", where the name may hold spaces and parentheses.
    const std::string stat = contents(process / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 4 >= stat.size()) return 0;
    return static_cast<pid_t>(std::atoi(stat.c_str() + close + 4));
}

// The processes of `program` that run on this process's session bus, with
// their children when `withChildren`.
std::vector<pid_t> onThisBus(const std::string& program, bool withChildren) {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) throw std::runtime_error("no session bus");
    std::set<pid_t> found;
    std::set<std::pair<pid_t, pid_t>> processes;  // (pid, parent)
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stoi(name));
        processes.insert({pid, parentOf(entry.path())});
        const std::string command = contents(entry.path() / "cmdline");
        if (command.find(program) != std::string::npos && runsOnThisBus(entry.path(), bus)) found.insert(pid);
    }
    if (found.empty()) throw std::runtime_error("the test bus has no " + program + " running");
    std::vector<pid_t> chosen;
    for (const auto& [pid, parent] : processes)
        if (found.contains(pid) || (withChildren && found.contains(parent))) chosen.push_back(pid);
    return chosen;
}

}  // namespace

StoppedProcesses::StoppedProcesses(std::vector<pid_t> processes) : stopped_(std::move(processes)) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for the watcher of the stopped processes");
    // The watcher lives apart from this process's tree, so that a runner
    // that ends this process with all its children leaves it: the shell it
    // starts in returns at once, leaving it with its input, this pipe, which
    // ends when the last holder of the write end (this process) is gone.
    std::vector<std::string> arguments = {"sh", "-c", "exec 3<&0; { read -r line <&3 || kill -CONT \"$@\"; } &", "sh"};
    for (const pid_t pid : stopped_) arguments.push_back(std::to_string(pid));
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[0], STDIN_FILENO);
    // Nor may it hold the runner's pipes of this process's output open.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // A session of its own: a runner that ends this process's whole group
    // (as timeout(1) does) leaves the watcher.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t shell = -1;
    const int spawned = ::posix_spawn(&shell, "/bin/sh", &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(shell, &status, 0) != shell || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ::close(pipe[1]);
        throw std::runtime_error("the watcher of the stopped processes could not be started");
    }
    watched_ = pipe[1];
    for (const pid_t pid : stopped_) ::kill(pid, SIGSTOP);
}

StoppedProcesses::~StoppedProcesses() {
    resume();
    // A line tells the watcher that the processes were continued here; only
    // an end without one (this process killed) makes it continue them, so a
    // late signal of its own cannot undo a stop made after this one.
    (void)!::write(watched_, "\n", 1);
    ::close(watched_);
}

void StoppedProcesses::resume() {
    for (const pid_t pid : stopped_) ::kill(pid, SIGCONT);
}

std::string StoppedProcesses::notStopped() const {
    std::string text;
    for (const pid_t pid : stopped_) {
        const std::filesystem::path process = "/proc/" + std::to_string(pid);
        // "pid (name) state ...", where the name may hold spaces and parentheses.
        const std::string stat = contents(process / "stat");
        const std::size_t close = stat.rfind(')');
        const char state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
        if (state == 'T' || state == 't') continue;
        const std::size_t open = stat.find('(');
        const std::string name = open != std::string::npos && close != std::string::npos && close > open
                                     ? stat.substr(open + 1, close - open - 1)
                                     : "";
        text +=
            "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")") +
            (stat.empty() || state == 'Z' ? " has ended" : std::string(" is no longer stopped (state ") + state + ")") +
            "\n";
    }
    return text;
}

StoppedCalendarFactory::StoppedCalendarFactory() : stopped_(onThisBus("evolution-calendar-factory", true)) {}

StoppedCalendarFactory::~StoppedCalendarFactory() = default;

void killCalendarFactory() {
    const auto processes = onThisBus("evolution-calendar-factory", true);
    for (const pid_t pid : processes) ::kill(pid, SIGKILL);
    // Reaped by the bus that started them, or left a zombie a moment.
    const auto ended = [](pid_t pid) {
        const std::string stat = contents("/proc/" + std::to_string(pid) + "/stat");
        const std::size_t close = stat.rfind(')');
        return stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z');
    };
    for (const pid_t pid : processes)
        if (!testsupport::waitUntil([&] { return ended(pid); }, testsupport::hangBound()))
            throw std::runtime_error("process " + std::to_string(pid) + " of the calendar factory did not end");
}

StoppedRegistry::StoppedRegistry() : stopped_(onThisBus("evolution-source-registry", false)) {}

StoppedRegistry::~StoppedRegistry() = default;

void StoppedRegistry::resume() {
    stopped_.resume();
}

}  // namespace servicetest
