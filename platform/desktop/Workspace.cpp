// Application identity from what a window and its process tell.
#include "platform/desktop/Workspace.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace platform {

namespace {

std::optional<std::string> nonEmpty(const std::optional<std::string>& text) {
    if (text && !text->empty()) return text;
    return std::nullopt;
}

std::string lowerCased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<std::string> applicationIdentity(const WindowIdentity& identity) {
    if (auto id = nonEmpty(identity.gtkApplicationId)) return id;
    if (auto id = nonEmpty(identity.desktopFileId)) return id;
    if (auto name = nonEmpty(identity.wmClassName)) return lowerCased(*name);
    if (auto instance = nonEmpty(identity.wmClassInstance)) return lowerCased(*instance);
    return nonEmpty(identity.executableName);
}

std::optional<std::string> applicationName(const WindowIdentity& identity) {
    if (auto name = nonEmpty(identity.wmClassName)) return name;
    if (auto instance = nonEmpty(identity.wmClassInstance)) return instance;
    return nonEmpty(identity.executableName);
}

std::optional<std::string> desktopFileIdFromEnvironment(const std::string& environment) {
    static constexpr std::string_view kKeys[] = {"GIO_LAUNCHED_DESKTOP_FILE=", "BAMF_DESKTOP_FILE_HINT="};
    for (std::string_view key : kKeys) {
        std::size_t start = 0;
        while (start < environment.size()) {
            std::size_t end = environment.find('\0', start);
            if (end == std::string::npos) end = environment.size();
            std::string_view entry(environment.data() + start, end - start);
            if (entry.starts_with(key)) {
                std::string_view path = entry.substr(key.size());
                if (auto slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
                if (path.ends_with(".desktop")) path.remove_suffix(8);
                if (!path.empty()) return std::string(path);
            }
            start = end + 1;
        }
    }
    return std::nullopt;
}

}  // namespace platform
