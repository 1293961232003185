// Labels and symbols of the preferences window's tabs.
#include "RiloApp/preferences/PreferencesTab.h"

namespace rilo {

std::string_view rawValue(PreferencesTab tab) {
    switch (tab) {
        case PreferencesTab::general: return "General";
        case PreferencesTab::dictionary: return "Dictionary";
        case PreferencesTab::shortcuts: return "Shortcuts";
        case PreferencesTab::advanced: return "Advanced";
        case PreferencesTab::about: return "About";
    }
    return {};
}

std::string_view symbolName(PreferencesTab tab) {
    switch (tab) {
        case PreferencesTab::general: return "gear";
        case PreferencesTab::dictionary: return "book";
        case PreferencesTab::shortcuts: return "command";
        case PreferencesTab::advanced: return "slider.horizontal.3";
        case PreferencesTab::about: return "info.circle";
    }
    return {};
}

}  // namespace rilo
