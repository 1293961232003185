// What the main window's sidebar shows besides its buttons: which tabs form
// the list, the signed-in user's name and the version footer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "RiloApp/main/MenuBarTab.h"
#include "core/AppSettings.h"

namespace rilo {

// The tabs of the sidebar's list, in order: every tab but the one labelled
// "Settings", which sits in the bottom section.
[[nodiscard]] std::vector<MenuBarTab> sidebarListTabs();

// The profile row's name: the stored name as it is (an empty one stays
// empty), "User" only when no name is stored.
[[nodiscard]] std::string profileName(const AppSettings& settings);

// "v" and the application's version, or "v?" when it has none.
[[nodiscard]] std::string versionFooter(std::string_view version);

}  // namespace rilo
