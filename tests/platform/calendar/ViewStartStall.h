// The calendar factory made slow to start a view, for a test row run in a
// process started afresh with the view start stall shim preloaded
// (tests/support/ViewStartStallShim.c): as a view starts, the factory is
// stopped for as long as the row asks, and the reader that starts it waits in
// a call that no cancellable reaches. The targets that use it define
// WRENLY_VIEW_START_STALL_SHIM, the shim's path.
#pragma once

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "FreshProcess.h"
#include "tests/support/PreloadedShim.h"
#include "tests/support/ScratchFolder.h"

namespace calendartest {

inline constexpr const char* kViewStartStallFile = "WRENLY_VIEW_START_STALL_FILE";

// Runs the rows `filter` names in a new process of this executable with the
// shim preloaded, and removes the shim's file afterwards.
inline FreshRun runWithStallingViewStarts(const std::string& filter, std::vector<std::string> environment,
                                          std::chrono::milliseconds bound) {
    const testsupport::ScratchFolder scratch("wrenly-view-start-stall");
    const auto file = scratch.path() / "stall";
    const testsupport::PreloadedShim shim(WRENLY_VIEW_START_STALL_SHIM);
    environment.push_back("LD_PRELOAD=" + shim.preload());
    environment.push_back(std::string(kViewStartStallFile) + "=" + file.string());
    return runFreshProcess(filter, environment, bound);
}

// In such a row: says how long the factory is stopped at a view start.
class ViewStartStall {
public:
    ViewStartStall() {
        const char* file = std::getenv(kViewStartStallFile);
        stalls_ = reinterpret_cast<long (*)()>(::dlsym(RTLD_DEFAULT, "wrenlyViewStartStalls"));
        if (!file || !*file || !stalls_) throw std::runtime_error("run without the view start stall shim");
        file_ = file;
    }
    ~ViewStartStall() { stop(); }
    ViewStartStall(const ViewStartStall&) = delete;
    ViewStartStall& operator=(const ViewStartStall&) = delete;

    // At every view start from now on, unless the factory is stopped already.
    void each(std::chrono::milliseconds stall) { write(std::to_string(stall.count())); }
    // At the next view start only.
    void once(std::chrono::milliseconds stall) { write(std::to_string(stall.count()) + " once"); }
    // No view start stops the factory from now on; a stall begun goes on.
    void stop() { std::filesystem::remove(file_); }
    // How many stalls this process made.
    [[nodiscard]] long stalls() const { return stalls_(); }

private:
    void write(const std::string& text) {
        const auto written = file_.string() + ".new";
        std::ofstream(written) << text;
        std::filesystem::rename(written, file_);
    }

    std::filesystem::path file_;
    long (*stalls_)() = nullptr;
};

}  // namespace calendartest
