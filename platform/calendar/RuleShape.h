// Recurrence rules that libical cannot be trusted to follow. One call of
// libical's iterator runs until it finds the next match, and nothing between
// calls can end it, so a rule whose BY-parts can never match (30 February)
// keeps that one call busy for hours. Such rules are refused before an
// iterator is made. A rule more frequent than daily that skips days or months
// (working hours: BYDAY=MO,...,FR;BYHOUR=9,...,16) is followed, but one day at
// a time: the reader asks libical only for the days that the rule allows
// (dayIsAllowed), since libical would step through the skipped ones second
// by second. A time zone's observance may change the clock at most once in
// any calendar year, as real ones do; a faster one would make libical expand
// millions of clock changes the first time a time in that zone is converted.
#pragma once

#include <libical/ical.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {

// Why `rule`, followed from `start`, is refused, or nothing when it may be followed.
[[nodiscard]] std::optional<std::string> refusedRuleShape(const icalrecurrencetype& rule, const icaltimetype& start);

// Why the rule of a time zone's observance (a STANDARD or DAYLIGHT component
// starting at `start`) is refused, or nothing when it changes the clock at
// most once in any calendar year, however the days of that year fall.
// `steps` grows by the iterator steps that the check took.
[[nodiscard]] std::optional<std::string> refusedClockChangeRule(const icalrecurrencetype& rule,
                                                                const icaltimetype& start, int& steps);

// Whether a rule more frequent than daily limits the days it falls on
// (BYDAY, BYMONTHDAY, BYYEARDAY or BYMONTH).
[[nodiscard]] bool limitsDays(const icalrecurrencetype& rule);
// Whether those limits allow the day `year`-`month`-`day` (a valid date).
[[nodiscard]] bool dayIsAllowed(const icalrecurrencetype& rule, int year, int month, int day);

// The properties of one kind, gathered first: libical keeps one property
// iterator per component, and reading a property by name (the UID, say) moves it.
[[nodiscard]] std::vector<icalproperty*> propertiesOf(icalcomponent* component, icalproperty_kind kind);

}  // namespace platform
