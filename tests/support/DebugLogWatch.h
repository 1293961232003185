// The debug-log lines written while a test runs. The log lives in the home
// folder, which the test session gives every test program alike, and the
// suite runs programs side by side: a line another program wrote there would
// count as this test's. So a program that watches the log takes a home folder
// of its own before main() (before anything asks where the log is), and
// removes it when it ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/DebugLog.h"

namespace debuglogwatch {

class OwnHome {
public:
    OwnHome() {
        std::string folder = (std::filesystem::temp_directory_path() / "wrenly-test-home-XXXXXX").string();
        if (!::mkdtemp(folder.data())) throw std::runtime_error("no home folder of its own could be made: " + folder);
        path_ = folder;
        ::setenv("HOME", folder.c_str(), 1);
    }
    ~OwnHome() {
        // A child the tests forked leaves it to the program.
        if (::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    OwnHome(const OwnHome&) = delete;
    OwnHome& operator=(const OwnHome&) = delete;

private:
    std::filesystem::path path_;
    pid_t owner_ = ::getpid();
};

inline const OwnHome ownHome;

}  // namespace debuglogwatch

class DebugLogWatch {
public:
    DebugLogWatch() : start_(currentSize()) {}

    // The lines appended since the watch began (or since the last mark()) that contain `text`.
    [[nodiscard]] std::vector<std::string> linesWith(std::string_view text) const {
        std::ifstream file(rilo::debugLogPath(), std::ios::binary);
        file.seekg(static_cast<std::streamoff>(start_));
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            if (line.find(text) != std::string::npos) lines.push_back(line);
        return lines;
    }
    void mark() { start_ = currentSize(); }

private:
    static std::uintmax_t currentSize() {
        std::error_code error;
        const auto size = std::filesystem::file_size(rilo::debugLogPath(), error);
        return error ? 0 : size;
    }
    std::uintmax_t start_;
};
