// The widgets of the home page's meeting element: the detected, recording,
// processing and finished banners and the next-event card, each built from
// the texts its model chose, with buttons that run the model's actions.
#pragma once

#include <QWidget>

#include "RiloApp/main/HomeMeetingModel.h"

namespace rilo {

// The element for `content`; none for HomeMeetingKind::none. `actions`
// must outlive the element.
[[nodiscard]] QWidget* makeHomeMeetingBanner(const HomeMeetingContent& content, HomeMeetingActions& actions);

}  // namespace rilo
