// Asks whether the default input runs once for every line it reads, and
// answers "1" or "0" on a line of its own. Run as a process of its own, its
// probe starts without a connection whatever the test that runs it did before.
#include <cstdio>
#include <iostream>
#include <string>

#include "platform/audio/capture/DefaultInputProbe.h"

int main() {
    for (std::string line; std::getline(std::cin, line);) {
        std::printf("%d\n", platform::defaultInputRunningSomewhere() ? 1 : 0);
        std::fflush(stdout);
    }
    return 0;
}
