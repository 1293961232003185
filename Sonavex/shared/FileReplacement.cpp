#include "Sonavex/shared/FileReplacement.h"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "platform/foundation/Paths.h"

namespace sonavex {

namespace fs = std::filesystem;

namespace {

void writeAll(int descriptor, std::string_view bytes, const fs::path& path) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t result = ::write(descriptor, bytes.data() + written, bytes.size() - written);
        if (result < 0) {
            if (errno == EINTR) continue;
            throw fs::filesystem_error("cannot write", path, std::error_code(errno, std::generic_category()));
        }
        written += static_cast<std::size_t>(result);
    }
}

}  // namespace

void replaceFileContents(std::string_view bytes, const fs::path& destination) {
    const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
    // Errors name the file the caller asked for, not the temporary one.
    std::optional<platform::TemporaryFile> partial;
    try {
        partial.emplace(".partial-", ".tmp", folder);
    } catch (const std::system_error& error) {
        throw fs::filesystem_error("cannot write", destination, error.code());
    }
    writeAll(partial->descriptor(), bytes, destination);
    // Flushed before the rename: a crash right after it must not leave an
    // empty file where the previous contents were.
    if (::fsync(partial->descriptor()) != 0)
        throw fs::filesystem_error("cannot write", destination, std::error_code(errno, std::generic_category()));
    partial->close();
    fs::rename(partial->path(), destination);
    partial->keep();
}

}  // namespace sonavex
