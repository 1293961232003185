// The time zones of calendar files, kept within what libical expands in
// bounded time. The first time a time in a zone is converted, libical turns
// each of the zone's observances (its STANDARD and DAYLIGHT components) into
// clock changes, from the observance's start to five years past the latest
// time converted in the zone (at least past this year). Real zones hold a few
// observances, or a few dozen with their history, whose rules change the
// clock once a year; a file can hold thousands of observances starting in
// the year 1. So, before any event of a calendar is read, its zones are
// checked and trimmed:
// - a file holds at most kMaxZonesPerFile zones, a zone at most
//   kMaxObservancesPerZone observances and an observance at most
//   kMaxDatesPerObservance dates;
// - each observance's rule changes the clock at most once in any calendar
//   year (refusedClockChangeRule);
// - a yearly rule without COUNT that starts before the years the fetch
//   converts (the span's year and the two before it) starts instead at its
//   first change in the first of those years, so that centuries of changes
//   that no converted time needs are never expanded; a time before that
//   change takes the offset that the change starts from;
// - the changes that the zone then expands into are counted, per zone and
//   over all zones of one fetch.
// A zone that breaks a limit is dropped, with a log line, and the events that
// use it are skipped.
#pragma once

#include <libical/ical.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace platform {

class TimeZoneLimits {
public:
    // Told of each dropped zone: its TZID as the file writes it (null when it
    // has none), and why.
    using Refusal = std::function<void(const char* tzid, const std::string& why)>;

    static constexpr int kMaxZonesPerFile = 100;
    static constexpr int kMaxObservancesPerZone = 100;
    static constexpr int kMaxDatesPerObservance = 1'000;
    static constexpr std::int64_t kMaxChangesPerZone = 2'000;
    static constexpr std::int64_t kMaxChangesPerFetch = 200'000;

    // One fetch converts times of the years `firstYear` to `lastYear` in the
    // zones; later times are converted with the offsets of `lastYear`.
    TimeZoneLimits(int firstYear, int lastYear);

    // Checks and trims the zones of `calendar` and drops those that break a
    // limit. `zonesInFile` counts the zones of the file's calendars so far.
    void apply(icalcomponent* calendar, int& zonesInFile, const Refusal& refuse);

private:
    std::optional<std::string> refusedZone(icalcomponent* zone);
    std::optional<std::string> refusedRule(const icalrecurrencetype& rule, const icaltimetype& start);
    // The clock changes that `observance` expands into, once its start is moved.
    std::int64_t changesOf(icalcomponent* observance);

    int firstYear_;
    int expansionEndYear_;  // the last year whose changes libical expands
    std::int64_t changesLeft_ = kMaxChangesPerFetch;
    // Verdicts on the rules seen in this fetch: most files repeat a few zones.
    std::map<std::string, std::optional<std::string>> ruleVerdicts_;
};

}  // namespace platform
