#include "Sonavex/shared/FileReplacement.h"

#include <unistd.h>

#include <cerrno>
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
    platform::TemporaryFile partial(".asset-", ".partial", folder);
    writeAll(partial.descriptor(), bytes, partial.path());
    partial.close();
    fs::rename(partial.path(), destination);
    partial.keep();
}

}  // namespace sonavex
