// The zone names of calendar files, kept away from files outside the zone
// database. libical looks a TZID up by opening <zone folder>/<name> whenever
// the calendar has no block of that name, and it does so on its own each time
// a date property is read (DTSTART, DTEND, DUE, RECURRENCE-ID, EXDATE, RDATE,
// and the starts of a zone's observances). A file may name any path: one
// that leads out of the folder, to /dev/stdin or to a FIFO that nobody
// writes, holds the reader in that open for good. So a name from a file
// reaches such a lookup only when all of it past libical's prefixes stays in
// the zone folder; any other name is read by the calendar's own block of that
// name, or else as local time.
//
// Mail programs and some web calendars name zones by their Windows names
// ("Eastern Standard Time"), and do not always add the block. Such a name,
// which no zone folder holds, is read in the zone that ICU maps it to: ICU's
// table is compiled in, so no file of the name's choosing is opened, and the
// zone it answers is held to the zone folder like any other name.
#pragma once

#include <libical/ical.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Whether libical, looking `tzid` up in the system's zones, opens only files
// under the zone folder: past the prefix "/freeassociation.sourceforge.net/"
// or "/citadel.org/", letters, digits and "/_-+", without a leading,
// trailing or doubled "/".
[[nodiscard]] bool staysInZoneFolder(std::string_view tzid);

// The system's zone of a zone database name, such as "Europe/Berlin", "UTC",
// libical's own "/freeassociation.sourceforge.net/Europe/Berlin" or the forms
// libical also reads when a file names a zone it does not define (older
// libical's ".../Tzfile/Europe/Berlin", "/citadel.org/20190914_1/Europe/Berlin");
// null for an unknown name and for one that does not stay in the zone folder.
[[nodiscard]] icaltimezone* systemZoneNamed(const char* tzid);

// The zone database name of the system's zone that the Windows zone name
// `name` stands for, such as "America/New_York" for "Eastern Standard Time":
// ICU's zone for the name as a whole (not one country's part of it), when
// the system knows that zone and its name stays in the zone folder. Empty
// for any other name, a zone database name included.
[[nodiscard]] std::string systemZoneOfWindowsName(std::string_view name);

// The zone block named `name` that libical finds for a property of
// `component`: among the blocks directly inside that component and each
// component above it, which a broken END line or a second calendar in the
// file can make other than the calendar itself. Null when there is none.
[[nodiscard]] icaltimezone* zoneBlockFor(icalcomponent* component, const char* name);

// Rewrites each TZID parameter of `calendar` (at any depth outside its zone
// blocks) that names no zone block libical would find for it (one directly
// inside its component or any component above) and no system zone, but a
// Windows zone, to the name of the system's zone for it. Then removes each
// TZID parameter that names no such block and does not stay in the zone
// folder, so that its time is read as local time; so too inside the
// calendar's zone blocks, whose copies are later expanded apart from the
// calendar. Answers the names removed outside the zone blocks, each once, in
// the order met. Names in `refused` keep their TZID: their zone was dropped
// from the file, and the events in it are skipped, not read.
std::vector<std::string> readStrayZoneNamesAsLocalTime(icalcomponent* calendar,
                                                       const std::set<std::string>& refused = {});

}  // namespace platform
