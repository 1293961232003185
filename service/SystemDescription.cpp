// Host name and system version for the device heartbeat.
#include "service/SystemDescription.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <climits>

namespace rilo {

std::string deviceName() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (gethostname(name.data(), name.size() - 1) != 0 || name[0] == '\0') return "Mac";
    return name.data();
}

std::string osVersion() {
    utsname system{};
    if (uname(&system) != 0) return versionTriple("");
    return versionTriple(system.release);
}

std::string versionTriple(std::string_view release) {
    std::array<unsigned long, 3> numbers{0, 0, 0};
    std::size_t position = 0;
    for (std::size_t index = 0; index < numbers.size(); ++index) {
        if (position >= release.size() || !std::isdigit(static_cast<unsigned char>(release[position]))) break;
        unsigned long value = 0;
        while (position < release.size() && std::isdigit(static_cast<unsigned char>(release[position])))
            value = value * 10 + static_cast<unsigned long>(release[position++] - '0');
        numbers[index] = value;
        if (position >= release.size() || release[position] != '.') break;
        ++position;
    }
    return std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]);
}

}  // namespace rilo
