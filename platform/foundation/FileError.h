// A file that could not be read as the caller needed it: missing, a folder,
// unreadable, or text that is not UTF-8. The path always travels with the
// error, so that a user told about a bad vocabulary or model file knows which
// one to fix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace platform {

class FileError : public std::runtime_error {
public:
    enum class Code { noSuchFile, isDirectory, readFailed, invalidUTF8 };

    FileError(Code code, std::filesystem::path path, const std::string& reason,
              std::optional<std::size_t> offset = std::nullopt)
        : std::runtime_error(describe(path, reason)), code_(code), path_(std::move(path)), offset_(offset) {}

    [[nodiscard]] Code code() const noexcept { return code_; }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }
    // The byte offset of the first byte that is not UTF-8 (invalidUTF8 only).
    [[nodiscard]] std::optional<std::size_t> offset() const noexcept { return offset_; }

private:
    static std::string describe(const std::filesystem::path& path, const std::string& reason) {
        return "Cannot read " + path.string() + ": " + reason;
    }
    Code code_;
    std::filesystem::path path_;
    std::optional<std::size_t> offset_;
};

}  // namespace platform
