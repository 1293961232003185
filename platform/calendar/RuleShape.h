// Recurrence rules that libical cannot be trusted to follow. One call of
// libical's iterator runs until it finds the next match, and nothing between
// calls can end it, so a rule whose BY-parts can never match (30 February), or
// one that steps through seconds, minutes or hours while its BY-parts skip
// whole days or months, keeps that one call busy for hours. Such rules are
// refused before an iterator is made. A time zone's observance must repeat at
// most once a year, as real ones do; a faster one would make libical expand
// millions of clock changes the first time a time in that zone is converted.
#pragma once

#include <libical/ical.h>

#include <optional>
#include <string>

namespace platform {

// Why `rule`, followed from `start`, is refused, or nothing when it may be followed.
[[nodiscard]] std::optional<std::string> refusedRuleShape(const icalrecurrencetype& rule, const icaltimetype& start);

// Why the observance (a STANDARD or DAYLIGHT component) is refused, or nothing
// when each of its rules repeats at most yearly.
[[nodiscard]] std::optional<std::string> refusedObservance(icalcomponent* observance);

}  // namespace platform
