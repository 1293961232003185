#include "platform/foundation/FileContents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/foundation/FileError.h"
#include "platform/foundation/Utf8.h"

namespace platform {

namespace fs = std::filesystem;

std::string readWholeFile(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) throw FileError(FileError::Code::noSuchFile, path, "no such file");
    if (fs::is_directory(status)) throw FileError(FileError::Code::isDirectory, path, "it is a folder, not a file");
    std::ifstream input(path, std::ios::binary);
    if (!input) throw FileError(FileError::Code::readFailed, path, std::strerror(errno));
    std::string content;
    if (const auto size = fs::file_size(path, error); !error) content.reserve(size);
    content.assign(std::istreambuf_iterator<char>(input), std::istreambuf_iterator<char>());
    if (input.bad()) throw FileError(FileError::Code::readFailed, path, "read error");
    return content;
}

std::string readUTF8Text(const fs::path& path) {
    std::string content = readWholeFile(path);
    const std::size_t byteOrderMark = content.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    content.erase(0, byteOrderMark);
    if (const auto offset = firstInvalidUTF8Offset(content)) {
        // Offsets count from the start of the file, byte-order mark included.
        const std::size_t fileOffset = *offset + byteOrderMark;
        throw FileError(FileError::Code::invalidUTF8, path,
                        "not valid UTF-8 (first bad byte at offset " + std::to_string(fileOffset) + ")", fileOffset);
    }
    return content;
}

std::optional<std::string> readFileIfReadable(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count > 0) {
            content.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0) {
            break;
        } else if (errno != EINTR) {
            ::close(descriptor);
            return std::nullopt;
        }
    }
    ::close(descriptor);
    return content;
}

}  // namespace platform
