// A shim for the loader to preload (LD_PRELOAD) into a process a test starts.
// The loader splits LD_PRELOAD at blanks and colons, so a shim in a build
// folder whose path holds one (a checkout in "~/My Projects") would not be
// loaded, and the test would run without it. While this lives, the shim is
// linked from a folder of its own in /tmp (not $TMPDIR, whose path may hold a
// blank too) under a name that holds neither. Its maker holds a lock on a
// file in it for as long as it lives, so a folder whose maker was killed
// before it could remove it (a test past its time limit) goes when the next
// shim is linked, whichever process or process namespace that is.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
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
        std::string folder = std::string(prefix) + "XXXXXX";
        if (::mkdtemp(folder.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "no folder for the preloaded shim: " + folder);
        folder_ = folder;
        link_ = folder_ / "shim.so";
        // Locked before it takes the name the sweep looks for, so that no
        // sweep finds it unlocked.
        const auto locking = folder_ / ".held";
        held_ = ::open(locking.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        std::error_code error;
        if (held_ < 0 || ::flock(held_, LOCK_EX) != 0 || ::rename(locking.c_str(), (folder_ / "held").c_str()) != 0)
            error = std::error_code(errno, std::generic_category());
        else
            std::filesystem::create_symlink(std::filesystem::absolute(shim), link_, error);
        if (error) {
            release();
            throw std::system_error(error, "the shim could not be linked from " + link_.string());
        }
    }
    ~PreloadedShim() { release(); }
    PreloadedShim(const PreloadedShim&) = delete;
    PreloadedShim& operator=(const PreloadedShim&) = delete;

    // The value for LD_PRELOAD.
    [[nodiscard]] std::string preload() const { return link_.string(); }

private:
    static constexpr std::string_view prefix = "/tmp/wrenly-preload-";

    void release() {
        std::error_code error;
        // The link first: a maker killed before the rest leaves a folder with
        // an unheld lock and no link, which the next sweep takes.
        std::filesystem::remove(link_, error);
        std::filesystem::remove_all(folder_, error);
        if (error) std::cerr << "the preloaded shim's folder " << folder_ << " could not be removed\n";
        if (held_ >= 0) ::close(held_);
        held_ = -1;
    }

    // Removes the folders whose makers have ended: their lock can be taken,
    // or they have had neither lock nor link for minutes (a maker holds the
    // lock within moments of making its folder, and keeps it while the link
    // is there). The folder's time is read again after the lock was found
    // missing, as a maker removing its own folder renews it.
    static void removeLeftBehind() {
        const std::string_view start = prefix.substr(prefix.rfind('/') + 1);
        std::error_code error;
        std::error_code ignoredError;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
            if (entry.path().filename().string().rfind(start, 0) != 0) continue;
            struct stat folder {};
            if (::lstat(entry.path().c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) continue;
            bool ended = false;
            // Not blocking: a "held" that is a FIFO would hold the open.
            const int lock = ::open((entry.path() / "held").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            struct stat held {};
            if (lock >= 0)
                ended = ::fstat(lock, &held) == 0 && S_ISREG(held.st_mode) && ::flock(lock, LOCK_EX | LOCK_NB) == 0;
            else
                ended = errno == ENOENT && std::filesystem::symlink_status(entry.path() / "shim.so", ignoredError).type() ==
                                             std::filesystem::file_type::not_found &&
                        ::lstat(entry.path().c_str(), &folder) == 0 && ::time(nullptr) - folder.st_mtime > 10 * 60;
            if (ended) {
                std::error_code ignored;
                std::filesystem::remove_all(entry.path(), ignored);
            }
            if (lock >= 0) ::close(lock);
        }
    }

    std::filesystem::path folder_;
    std::filesystem::path link_;
    int held_ = -1;
};

}  // namespace testsupport
