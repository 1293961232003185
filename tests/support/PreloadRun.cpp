// Runs a test program with a shim preloaded, whatever the shim's path holds:
//   wrenly_preload_run SHIM PROGRAM [ARGUMENT...]
// and exits as the program did. The program runs as a child so that the
// shim's link is removed once it has ended. A stop asked of the runner (TERM,
// INT, HUP, QUIT) is passed on to the program, and a runner killed outright
// (ctest ending a test past its time limit) takes the program with it; its
// folder then goes with the next shim linked.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "tests/support/PreloadedShim.h"

namespace {

volatile sig_atomic_t program = 0;

void passOn(int number) {
    if (program > 0) ::kill(program, number);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: wrenly_preload_run SHIM PROGRAM [ARGUMENT...]\n";
        return 2;
    }
    try {
        const testsupport::PreloadedShim shim(argv[1]);
        ::setenv("LD_PRELOAD", shim.preload().c_str(), 1);
        struct sigaction passing {};
        passing.sa_handler = passOn;
        ::sigemptyset(&passing.sa_mask);
        // Held back until the program's pid is known, so that none is lost.
        sigset_t passed, before;
        ::sigemptyset(&passed);
        for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
            ::sigaction(number, &passing, nullptr);
            ::sigaddset(&passed, number);
        }
        ::sigprocmask(SIG_BLOCK, &passed, &before);
        const pid_t runner = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) {
            std::cerr << "wrenly_preload_run: no process could be started\n";
            return 1;
        }
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != runner) ::_exit(1);  // the runner was killed before the line above
            for (const int number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(number, SIG_DFL);
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            ::execv(argv[2], argv + 2);
            std::cerr << "wrenly_preload_run: " << argv[2] << " could not be run\n";
            ::_exit(127);
        }
        program = child;
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
        // Seen ended but not yet reaped, so its pid is still its own until the
        // stops are held back.
        siginfo_t ended{};
        while (::waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0)
            if (errno != EINTR) return 1;
        ::sigprocmask(SIG_BLOCK, &passed, nullptr);
        program = 0;
        int status = 0;
        while (::waitpid(child, &status, 0) < 0)
            if (errno != EINTR) return 1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        std::cerr << "wrenly_preload_run: " << argv[2] << " ended on signal " << WTERMSIG(status) << "\n";
        return 128 + WTERMSIG(status);
    } catch (const std::exception& error) {
        std::cerr << "wrenly_preload_run: " << error.what() << "\n";
        return 1;
    }
}
