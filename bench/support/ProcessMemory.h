// The process's own memory as the kernel reports it, for benchmarks that show
// whether a long run stays flat.
#pragma once

#include <fstream>
#include <string>

namespace benchsupport {

// A field of /proc/self/status ("VmRSS", "RssAnon", "VmHWM", ...) in MiB, or
// -1 when the kernel does not report it.
inline double statusMiB(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return -1;
}

inline double residentMiB() {
    return statusMiB("VmRSS");
}

}  // namespace benchsupport
