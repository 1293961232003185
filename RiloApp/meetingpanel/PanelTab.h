// The meeting panel's three tabs, in the order the tab bar shows them; the
// raw value is also the label on the tab.
#pragma once

#include <array>
#include <string_view>

#include "core/RawValue.h"

namespace rilo {

enum class PanelTab { askWrenly, note, transcript };

[[nodiscard]] std::string_view rawValue(PanelTab tab);

template <>
struct EnumCases<PanelTab> {
    static constexpr std::array all{PanelTab::askWrenly, PanelTab::note, PanelTab::transcript};
    static constexpr bool listable = true;
};

}  // namespace rilo
