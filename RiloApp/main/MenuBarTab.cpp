// Labels and symbols of the sidebar's pages.
#include "RiloApp/main/MenuBarTab.h"

namespace rilo {

std::string_view rawValue(MenuBarTab tab) {
    switch (tab) {
        case MenuBarTab::home: return "Home";
        case MenuBarTab::notes: return "My Notes";
        case MenuBarTab::dictionary: return "Dictionary";
        case MenuBarTab::integrations: return "Integration";
        case MenuBarTab::settings: return "Settings";
    }
    return {};
}

std::string_view symbolName(MenuBarTab tab) {
    switch (tab) {
        case MenuBarTab::home: return "house";
        case MenuBarTab::notes: return "doc.text";
        case MenuBarTab::dictionary: return "text.book.closed";
        case MenuBarTab::integrations: return "puzzlepiece";
        case MenuBarTab::settings: return "gearshape";
    }
    return {};
}

}  // namespace rilo
