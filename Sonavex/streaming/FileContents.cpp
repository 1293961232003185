#include "Sonavex/streaming/FileContents.h"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace sonavex {

std::string readFileContents(const std::filesystem::path& path) {
    std::error_code error;
    if (std::filesystem::is_directory(path, error))
        throw std::filesystem::filesystem_error("cannot read file", path,
                                                std::make_error_code(std::errc::is_a_directory));
    std::ifstream input(path, std::ios::binary);
    if (!input) {
        const int reason = errno != 0 ? errno : ENOENT;
        throw std::filesystem::filesystem_error("cannot read file", path,
                                                std::error_code(reason, std::generic_category()));
    }
    std::ostringstream contents;
    contents << input.rdbuf();
    if (input.bad())
        throw std::filesystem::filesystem_error("cannot read file", path, std::make_error_code(std::errc::io_error));
    return contents.str();
}

}  // namespace sonavex
