// Days of the user's local calendar (the C library's time zone, so TZ is
// honoured): where a day starts and the same wall time some days later.
#pragma once

#include <optional>

#include "platform/foundation/Clock.h"

namespace platform {

// Midnight at the start of the local day that holds `time` (the first instant
// of that day where a time-zone change skips midnight).
[[nodiscard]] TimePoint startOfDay(TimePoint time);
// The same local wall time `days` calendar days later (not days × 24 h);
// nothing when the result cannot be represented.
[[nodiscard]] std::optional<TimePoint> addingDays(TimePoint time, int days);

}  // namespace platform
