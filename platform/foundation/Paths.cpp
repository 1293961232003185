// The folders of the desktop's conventions (XDG data and cache homes, the
// temporary folder) and private creation of our own folders and files.
#include "platform/foundation/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

#include "platform/foundation/Uuid.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

fs::path absoluteEnvironmentPath(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    fs::path path(value);
    return path.is_absolute() ? path : fs::path{};
}

}  // namespace

fs::path homeDirectory() {
    if (auto home = absoluteEnvironmentPath("HOME"); !home.empty()) return home;
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) return entry->pw_dir;
    return "/";
}

fs::path applicationSupportDirectory() {
    if (auto data = absoluteEnvironmentPath("XDG_DATA_HOME"); !data.empty()) return data;
    return homeDirectory() / ".local" / "share";
}

fs::path cachesDirectory() {
    if (auto cache = absoluteEnvironmentPath("XDG_CACHE_HOME"); !cache.empty()) return cache;
    return homeDirectory() / ".cache";
}

fs::path temporaryDirectory() {
    if (const char* tmp = std::getenv("TMPDIR"); tmp != nullptr && *tmp != '\0') return tmp;
    return "/tmp";
}

fs::path executableDirectory() {
    std::array<char, 4096> buffer{};
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
    if (length <= 0) return {};
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length))).parent_path();
}

void createPrivateDirectories(const fs::path& folder) {
    if (folder.empty()) return;
    std::error_code error;
    if (fs::is_directory(folder, error)) return;
    createPrivateDirectories(folder.parent_path() == folder ? fs::path{} : folder.parent_path());
    if (::mkdir(folder.c_str(), 0700) != 0) {
        const int error = errno;
        // Another process may have created it meanwhile; a file in its place is a failure.
        if (error != EEXIST || !fs::is_directory(folder))
            throw fs::filesystem_error("cannot create folder", folder,
                                       std::error_code(error == EEXIST ? ENOTDIR : error, std::generic_category()));
    }
}

int createExclusiveFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
    return fd;
}

TemporaryFile::TemporaryFile(const std::string& prefix, const std::string& suffix, const fs::path& folder) {
    // A random name plus O_EXCL: a file planted under a guessed name is never
    // opened, and a collision just draws again.
    for (int attempt = 0;; ++attempt) {
        fs::path candidate = folder / (prefix + Uuid().uuidString() + suffix);
        const int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            path_ = std::move(candidate);
            fd_ = fd;
            return;
        }
        if (errno != EEXIST || attempt >= 8)
            throw std::system_error(errno, std::generic_category(), "cannot create " + candidate.string());
    }
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), keep_(other.keep_) {
    other.path_.clear();
}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        other.path_.clear();
        fd_ = std::exchange(other.fd_, -1);
        keep_ = other.keep_;
    }
    return *this;
}

TemporaryFile::~TemporaryFile() {
    release();
}

void TemporaryFile::close() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

void TemporaryFile::release() noexcept {
    close();
    if (!path_.empty() && !keep_) {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    path_.clear();
}

}  // namespace platform
