// Writing, comparing and removing the autostart entry.
#include "RiloApp/AutostartEntry.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/foundation/Paths.h"

namespace rilo {

namespace fs = std::filesystem;

namespace {

// The executable as one argument of the entry's Exec key: quoted when it
// holds a character the key reserves, with the quoting's own escapes, then
// the escapes every string value of an entry takes.
std::string execArgument(const std::string& path) {
    if (path.find_first_of("\n\r") != std::string::npos)
        throw std::invalid_argument("The executable's path has a line break and cannot start at login: " + path);
    std::string argument;
    const bool reserved = path.find_first_of(" \t\"'\\><~|&;$*?#()`") != std::string::npos;
    for (char c : path) {
        if (reserved && (c == '"' || c == '`' || c == '$' || c == '\\')) argument += '\\';
        if (c == '%') argument += '%';  // a lone % would start a field code
        argument += c;
    }
    if (reserved) argument = '"' + argument + '"';
    std::string escaped;
    for (char c : argument) {
        if (c == '\\') escaped += '\\';
        escaped += c;
    }
    return escaped;
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

AutostartEntry::AutostartEntry(fs::path folder, fs::path executable)
    : folder_(std::move(folder)), executable_(std::move(executable)) {}

AutostartEntry AutostartEntry::forThisProcess() {
    // $XDG_CONFIG_HOME counts only when absolute, as the other XDG folders do.
    const char* config = std::getenv("XDG_CONFIG_HOME");
    fs::path folder = config != nullptr ? fs::path(config) : fs::path();
    if (!folder.is_absolute()) folder = platform::homeDirectory() / ".config";
    return AutostartEntry(folder / "autostart", fs::read_symlink("/proc/self/exe"));
}

std::string AutostartEntry::contents() const {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Wrenly\n"
           "Exec=" +
           execArgument(executable_.string()) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

void AutostartEntry::apply(bool launchAtLogin) const {
    const fs::path entry = path();
    if (!launchAtLogin) {
        fs::remove(entry);
        return;
    }
    const std::string text = contents();
    if (fs::is_regular_file(entry) && readWhole(entry) == text) return;
    fs::create_directories(folder_);
    // Written beside the entry and renamed over it, so that a full disk never
    // leaves half an entry behind.
    platform::TemporaryFile written(".wrenly-autostart-", ".tmp", folder_);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(written.descriptor(), text.data() + done, text.size() - done);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "Could not write " + written.path().string());
        }
        done += static_cast<std::size_t>(count);
    }
    written.close();
    fs::rename(written.path(), entry);
    written.keep();
}

}  // namespace rilo
