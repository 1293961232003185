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

// Puts the texts of `content` into a recording banner made for the same kind,
// so that its Stop button stays under the pointer while the clock and the
// levels move; false when `banner` is not such a banner.
bool updateHomeMeetingBanner(QWidget* banner, const HomeMeetingContent& content);

}  // namespace rilo
