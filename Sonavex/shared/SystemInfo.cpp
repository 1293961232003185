// Host facts from /etc/os-release, uname(2), /proc/cpuinfo, /proc/meminfo and
// /proc/self.
#include "Sonavex/shared/SystemInfo.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace sonavex {

namespace {

std::string fileText(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The value of the first "key : value" line (cpuinfo) or "KEY=value" line (os-release).
std::optional<std::string> lineValue(std::string_view text, std::string_view key, char separator) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        const std::size_t split = line.find(separator);
        if (split != std::string_view::npos && trimmed(line.substr(0, split)) == key) {
            std::string_view value = trimmed(line.substr(split + 1));
            if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
                value = value.substr(1, value.size() - 2);
            if (!value.empty()) return std::string(value);
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string operatingSystem() {
    const std::string release = fileText("/etc/os-release");
    std::string name = lineValue(release, "PRETTY_NAME", '=')
                           .value_or(lineValue(release, "NAME", '=').value_or("unknown distribution"));
    utsname host{};
    if (::uname(&host) == 0) name += std::string(" (kernel ") + host.release + ")";
    return name;
}

std::optional<std::uint64_t> statusKilobytes(std::string_view key) {
    const std::string status = fileText("/proc/self/status");
    const auto value = lineValue(status, key, ':');
    if (!value) return std::nullopt;
    try {
        return static_cast<std::uint64_t>(std::stoull(*value)) * 1024u;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::string SystemInfo::chipName(std::string_view cpuinfo) {
    for (const char* key : {"model name", "Hardware", "Model"})
        if (auto value = lineValue(cpuinfo, key, ':')) return *value;
    return "UnknownChip";
}

std::string SystemInfo::memoryText(std::uint64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + " bytes";
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(units)) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string number = text;
    if (number.ends_with(".0")) number.resize(number.size() - 2);
    return number + " " + units[unit];
}

std::string SystemInfo::summary() {
    utsname host{};
    const std::string machine = ::uname(&host) == 0 ? host.machine : "unknown";
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    const long configured = ::sysconf(_SC_NPROCESSORS_CONF);
    const auto memory = lineValue(fileText("/proc/meminfo"), "MemTotal", ':');
    std::uint64_t memoryBytes = 0;
    if (memory) {
        try {
            memoryBytes = static_cast<std::uint64_t>(std::stoull(*memory)) * 1024u;
        } catch (...) {
        }
    }
    // Linux runs foreign-architecture code only through emulators that present
    // themselves as the emulated machine, so nothing is reported as translated.
    return "Linux " + operatingSystem() + ", arch=" + machine + ", chip=" + chipName(fileText("/proc/cpuinfo")) +
           ", cores=" + std::to_string(online) + "/" + std::to_string(configured) + ", mem=" + memoryText(memoryBytes) +
           ", rosetta=false";
}

void SystemInfo::logOnce(const AppLogger& logger) {
    SystemInfoReporter::shared().logOnce(logger);
}

std::optional<std::uint64_t> SystemInfo::currentResidentMemoryBytes() {
    return statusKilobytes("VmRSS");
}

std::optional<std::uint64_t> SystemInfo::peakResidentMemoryBytes() {
    return statusKilobytes("VmHWM");
}

SystemInfoReporter& SystemInfoReporter::shared() {
    static SystemInfoReporter reporter;
    return reporter;
}

bool SystemInfoReporter::logOnce(const AppLogger& logger) {
    {
        std::lock_guard lock(mutex_);
        if (didLog_) return false;
        didLog_ = true;
    }
    logger.info("Host environment: " + SystemInfo::summary());
    return true;
}

}  // namespace sonavex
