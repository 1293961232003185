// A test of this binary run in a process started afresh (this executable,
// exec'd with a gtest filter), for a store that must not share the calendar
// registry that this process holds: the client library keeps one registry
// per process, and a fork keeps the parent's.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/WaitUntil.h"

namespace calendartest {

struct FreshRun {
    bool passed = false;  // ran and exited 0
    std::string output;   // its standard output and error
};

// The bound for a run of tests in a new process: past the hang bound of the
// waits its tests make themselves, so that a test that waits in vain fails
// there, naming what it waited for, and past their work on a busy machine.
// `onTheClock` is what they spend waiting on the clock (a stall they set up),
// which load does not stretch.
inline std::chrono::milliseconds freshProcessBound(std::chrono::milliseconds onTheClock = {}) {
    return onTheClock + testsupport::hangLimit + std::chrono::minutes(2);
}

// Runs the tests `filter` names (disabled ones too) in a new process of this
// executable, with `environment` ("NAME=value") added to this one's; one that
// has not ended within `bound` is killed and fails.
inline FreshRun runFreshProcess(const std::string& filter, const std::vector<std::string>& environment,
                                std::chrono::milliseconds bound) {
    using namespace std::chrono;
    FreshRun run;
    // All made before the fork: other threads of this process may hold the
    // allocator's lock then.
    std::vector<std::string> variables(environment);
    for (char** each = environ; *each; ++each) variables.emplace_back(*each);
    std::vector<char*> variablesOut;
    for (auto& each : variables) variablesOut.push_back(each.data());
    variablesOut.push_back(nullptr);
    std::string filterArgument = "--gtest_filter=" + filter;
    std::string name = "fresh";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* const arguments[] = {name.data(), disabled.data(), filterArgument.data(), nullptr};
    int output[2];
    if (::pipe(output) != 0) return run;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output[1], STDOUT_FILENO);
        ::dup2(output[1], STDERR_FILENO);
        ::close(output[0]);
        ::close(output[1]);
        ::execve("/proc/self/exe", arguments, variablesOut.data());
        ::_exit(127);
    }
    ::close(output[1]);
    bool ended = false;
    const auto deadline = steady_clock::now() + bound;
    while (!ended && steady_clock::now() < deadline) {
        pollfd ready{output[0], POLLIN, 0};
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n > 0)
            run.output.append(buffer, static_cast<std::size_t>(n));
        else
            ended = true;
    }
    if (!ended) {
        ::kill(child, SIGKILL);
        run.output += "\n(killed after " + std::to_string(duration_cast<seconds>(bound).count()) + " s)";
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(output[0]);
    run.passed = ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

}  // namespace calendartest
