// The five tabs of the preferences window, in the order they are shown. The
// raw value is also the tab's label.
#pragma once

#include <array>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class PreferencesTab { general, dictionary, shortcuts, advanced, about };

[[nodiscard]] std::string_view rawValue(PreferencesTab tab);
// The symbol image shown beside the label.
[[nodiscard]] std::string_view symbolName(PreferencesTab tab);

template <>
struct EnumCases<PreferencesTab> {
    static constexpr std::array all{PreferencesTab::general, PreferencesTab::dictionary, PreferencesTab::shortcuts,
                                    PreferencesTab::advanced, PreferencesTab::about};
    static constexpr bool listable = true;
};

}  // namespace rilo
