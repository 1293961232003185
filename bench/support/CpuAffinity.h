// Pins a benchmark to a few of the processors its caller allowed it, so that a
// run launched under taskset (or in a container limited to some processors)
// stays where it was put and measures the share of the machine it was given.
#pragma once

#include <sched.h>

namespace benchsupport {

// Narrows the process to the first `count` processors of its inherited
// affinity mask; keeps the mask as it is when it cannot be read.
inline void pinToInheritedCpus(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &chosen);
        ++taken;
    }
    sched_setaffinity(0, sizeof chosen, &chosen);
}

}  // namespace benchsupport
