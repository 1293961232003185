// The sidebar's tab list, profile name and version footer.
#include "RiloApp/main/Sidebar.h"

namespace rilo {

std::vector<MenuBarTab> sidebarListTabs() {
    std::vector<MenuBarTab> tabs;
    for (MenuBarTab tab : allCases<MenuBarTab>())
        if (rawValue(tab) != "Settings") tabs.push_back(tab);
    return tabs;
}

std::string profileName(const AppSettings& settings) {
    return settings.userName.value_or("User");
}

std::string versionFooter(std::string_view version) {
    return "v" + (version.empty() ? std::string("?") : std::string(version));
}

}  // namespace rilo
