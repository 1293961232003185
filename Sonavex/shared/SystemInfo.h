// A one-line description of the host (operating system, architecture,
// processor, processor counts, memory), written to the log once per process
// by the model loaders so that timings and failures can be read against the
// hardware, and the process's own resident memory.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Sonavex/shared/AppLogger.h"

namespace sonavex {

class SystemInfo {
public:
    // Linux hosts are neither of the two Mac kinds the field names ask about.
    static constexpr bool isAppleSilicon = false;
    static constexpr bool isIntelMac = false;

    // "Linux Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64), arch=x86_64,
    // chip=<processor model>, cores=<online>/<configured>, mem=15.6 GB, rosetta=false".
    // Computed afresh on each call.
    [[nodiscard]] static std::string summary();
    // Logs "Host environment: " + summary() at info level, once per process.
    static void logOnce(const AppLogger& logger);
    [[nodiscard]] static std::optional<std::uint64_t> currentResidentMemoryBytes();
    [[nodiscard]] static std::optional<std::uint64_t> peakResidentMemoryBytes();

    // The processor's name from /proc/cpuinfo text: "model name", else the
    // "Hardware" or "Model" line some Arm kernels give, else "UnknownChip".
    [[nodiscard]] static std::string chipName(std::string_view cpuinfo);
    // A byte count in units of 1024: "512 bytes", "1.5 KB", "16 GB".
    [[nodiscard]] static std::string memoryText(std::uint64_t bytes);
};

// Remembers, for the whole process, whether the host line was logged.
class SystemInfoReporter {
public:
    [[nodiscard]] static SystemInfoReporter& shared();
    // True for the one call that wrote the line.
    bool logOnce(const AppLogger& logger);

private:
    SystemInfoReporter() = default;
    std::mutex mutex_;
    bool didLog_ = false;
};

}  // namespace sonavex
