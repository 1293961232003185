// Runs a test program with a shim preloaded, whatever the shim's path holds:
//   wrenly_preload_run SHIM PROGRAM [ARGUMENT...]
// and exits as the program did. The program runs as a child so that the
// shim's link is removed once it has ended.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <iostream>

#include "tests/support/PreloadedShim.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: wrenly_preload_run SHIM PROGRAM [ARGUMENT...]\n";
        return 2;
    }
    try {
        const testsupport::PreloadedShim shim(argv[1]);
        ::setenv("LD_PRELOAD", shim.preload().c_str(), 1);
        const pid_t child = ::fork();
        if (child < 0) {
            std::cerr << "wrenly_preload_run: no process could be started\n";
            return 1;
        }
        if (child == 0) {
            ::execv(argv[2], argv + 2);
            std::cerr << "wrenly_preload_run: " << argv[2] << " could not be run\n";
            ::_exit(127);
        }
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
