// The debug-log lines written while a test runs. Other test programs of the
// suite append to the same file at the same time, so a test asks only for the
// lines that name what it wrote.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/DebugLog.h"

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
