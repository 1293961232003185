// The five pages of the main window's sidebar. The raw value is the label
// the sidebar shows; "Integration" is singular on purpose.
#pragma once

#include <array>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class MenuBarTab { home, notes, dictionary, integrations, settings };

[[nodiscard]] std::string_view rawValue(MenuBarTab tab);
// The symbol image shown before the label.
[[nodiscard]] std::string_view symbolName(MenuBarTab tab);

template <>
struct EnumCases<MenuBarTab> {
    static constexpr std::array all{MenuBarTab::home, MenuBarTab::notes, MenuBarTab::dictionary,
                                    MenuBarTab::integrations, MenuBarTab::settings};
    static constexpr bool listable = true;
};

}  // namespace rilo
