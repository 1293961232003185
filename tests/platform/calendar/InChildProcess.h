// A read that may hang, run where a hang fails one test row at a bound
// instead of holding the whole suite.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tests/support/WaitUntil.h"

namespace calendartest {

// Runs `read` in a child process whose standard input is a pipe that nobody
// writes, and answers what it returned; nothing when the child did not end
// within `bound` (a reader stuck opening a FIFO or reading its input), which
// is then killed, so that such a fault fails here instead of holding the tests.
inline std::optional<std::string> inChildProcess(const std::function<std::string()>& read,
                                                 std::chrono::milliseconds bound = testsupport::hangBound()) {
    using namespace std::chrono;
    int answer[2];
    int input[2];
    if (::pipe(answer) != 0 || ::pipe(input) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input[0], STDIN_FILENO);
        ::close(answer[0]);
        const std::string text = read();
        for (std::size_t written = 0; written < text.size();) {
            const ssize_t n = ::write(answer[1], text.data() + written, text.size() - written);
            if (n <= 0) ::_exit(1);
            written += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    ::close(input[0]);
    std::string text;
    bool ended = false;
    const auto deadline = steady_clock::now() + bound;
    while (!ended && steady_clock::now() < deadline) {
        pollfd ready{answer[0], POLLIN, 0};
        const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
        if (::poll(&ready, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(answer[0], buffer, sizeof buffer);
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else
            ended = true;
    }
    if (!ended) ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(answer[0]);
    ::close(input[1]);
    if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

}  // namespace calendartest
