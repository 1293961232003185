// Where the application keeps its files on Linux: the XDG folders stand in for
// "Application Support" and "Caches"; paths given relative to the home folder
// stay there. Our own folders are private (0700), as are files of user text.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// $HOME, else the password database's home of the current user.
[[nodiscard]] std::filesystem::path homeDirectory();
// $XDG_DATA_HOME when absolute, else ~/.local/share.
[[nodiscard]] std::filesystem::path applicationSupportDirectory();
// $XDG_CACHE_HOME when absolute, else ~/.cache.
[[nodiscard]] std::filesystem::path cachesDirectory();
// $TMPDIR when set, else /tmp.
[[nodiscard]] std::filesystem::path temporaryDirectory();
// The folder of the running program, where libraries it opens itself are
// installed beside it; empty when it cannot be told.
[[nodiscard]] std::filesystem::path executableDirectory();

// Creates `folder` and missing parents with mode 0700; an existing folder is
// fine. Throws std::filesystem::filesystem_error on failure.
void createPrivateDirectories(const std::filesystem::path& folder);

// An open, exclusively created file (O_EXCL, mode 0600), removed when this
// object is destroyed unless keep() was called.
class TemporaryFile {
public:
    // Creates prefix + unique part + suffix in `folder` (default: temporaryDirectory()).
    TemporaryFile(const std::string& prefix, const std::string& suffix,
                  const std::filesystem::path& folder = temporaryDirectory());
    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&& other) noexcept;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] int descriptor() const { return fd_; }
    // Closes the descriptor; the file stays until destruction.
    void close();
    // Leaves the file in place after destruction.
    void keep() { keep_ = true; }

private:
    void release() noexcept;
    std::filesystem::path path_;
    int fd_ = -1;
    bool keep_ = false;
};

// Creates `path` exclusively with mode 0600 and returns its descriptor; throws
// std::system_error when it exists or cannot be created.
[[nodiscard]] int createExclusiveFile(const std::filesystem::path& path);

}  // namespace platform
