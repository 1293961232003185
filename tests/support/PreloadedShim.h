// A shim for the loader to preload (LD_PRELOAD) into a process a test starts.
// The loader splits LD_PRELOAD at blanks and colons, so a shim in a build
// folder whose path holds one (a checkout in "~/My Projects") would not be
// loaded, and the test would run without it. While this lives, the shim is
// linked from a folder of its own in /tmp (not $TMPDIR, whose path may hold a
// blank too) under a name that holds neither. The folder's name holds the
// pid of the process that made it: one whose maker was killed before it could
// remove it (a test past its time limit) goes when the next shim is linked.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace testsupport {

class PreloadedShim {
public:
    explicit PreloadedShim(const std::filesystem::path& shim) {
        if (!std::filesystem::is_regular_file(shim))
            throw std::runtime_error("the shim to preload is not there: " + shim.string());
        removeLeftBehind();
        std::string folder = std::string(prefix) + std::to_string(::getpid()) + "-XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "no folder for the preloaded shim: " + folder);
        folder_ = folder;
        link_ = folder_ / "shim.so";
        std::error_code error;
        std::filesystem::create_symlink(std::filesystem::absolute(shim), link_, error);
        if (error) {
            std::filesystem::remove_all(folder_, error);
            throw std::system_error(error, "the shim could not be linked from " + link_.string());
        }
    }
    ~PreloadedShim() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
        if (error) std::cerr << "the preloaded shim's folder " << folder_ << " could not be removed\n";
    }
    PreloadedShim(const PreloadedShim&) = delete;
    PreloadedShim& operator=(const PreloadedShim&) = delete;

    // The value for LD_PRELOAD.
    [[nodiscard]] std::string preload() const { return link_.string(); }

private:
    static constexpr std::string_view prefix = "/tmp/wrenly-preload-";

    // Removes the folders whose makers have ended.
    static void removeLeftBehind() {
        const std::string_view start = prefix.substr(prefix.rfind('/') + 1);
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(start, 0) != 0) continue;
            pid_t maker = 0;
            const char* digits = name.data() + start.size();
            const auto [end, failed] = std::from_chars(digits, name.data() + name.size(), maker);
            if (failed != std::errc() || end == digits || *end != '-' || maker <= 0) continue;
            if (::kill(maker, 0) == 0 || errno != ESRCH) continue;
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }

    std::filesystem::path folder_;
    std::filesystem::path link_;
};

}  // namespace testsupport
