// Wrenly's entry in the desktop's autostart folder, which is how "Launch at
// Login" keeps its word on Linux: a session that follows the freedesktop
// autostart convention starts every application with an entry there. The
// entry starts the executable given (the running one by default) without
// arguments; it is written only when its text would change, so following
// the setting at every change costs one small read.
#pragma once

#include <filesystem>
#include <string>

namespace rilo {

class AutostartEntry {
public:
    static constexpr const char* fileName = "ai.getwrenly.wrenly.desktop";

    AutostartEntry(std::filesystem::path folder, std::filesystem::path executable);
    // $XDG_CONFIG_HOME/autostart (else ~/.config/autostart), for the
    // executable this process runs.
    [[nodiscard]] static AutostartEntry forThisProcess();

    [[nodiscard]] std::filesystem::path path() const { return folder_ / fileName; }
    // The entry's text. Throws std::invalid_argument when the executable's
    // path holds a line break, which an entry cannot carry.
    [[nodiscard]] std::string contents() const;
    // Writes the entry when `launchAtLogin`, removes it otherwise; a file
    // written by someone else under the same name is replaced or removed too.
    // Throws std::filesystem::filesystem_error or std::system_error when the
    // folder cannot be written; the previous entry then stays whole.
    void apply(bool launchAtLogin) const;

private:
    std::filesystem::path folder_;
    std::filesystem::path executable_;
};

}  // namespace rilo
