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
// - the work a zone costs (the iterator steps of checking its rules and the
//   changes it expands into) is counted, per zone and over all zones of one
//   fetch.
// A zone that breaks a limit is dropped, with a log line, and the events that
// use it are skipped.
//
// The zones judged are every zone libical may convert a time of the calendar
// with, wherever the parse left it. libical resolves a TZID through the zones
// of the property's component and of each component above it, so a broken
// END line that leaves a VTIMEZONE inside an event, or a zone written beside
// the calendars of a file that holds several, is as much the calendar's zone
// as one in its usual place. What is judged of a zone is what libical expands
// of it: the STANDARD and DAYLIGHT parts directly inside it, and their own
// properties.
//
// A zone given by name alone (a block with its TZID, perhaps an X-LIC-LOCATION
// or a TZURL, and no STANDARD or DAYLIGHT part) is read as if the file had no
// block for it: some programs and web sites write their zones so, and leave
// the offsets to the reader's own zone database. Its TZID, else its
// X-LIC-LOCATION, else its TZID as a Windows zone name ("Eastern Standard
// Time"), names the system's zone, clock changes included; a name that the
// database does not know leaves its times in local time. Neither
// costs any of the budget below: the system's zones are not the file's to
// make large. A zone that has parts but none of them usable is refused as
// above, since its name may not be what its parts meant.
//
// One definition, one cost. A synchronised folder keeps one event per file,
// each with its own copy of the same zone, so a fetch meets the same few
// definitions thousands of times. A zone's definition is what decides its
// clock changes (its observances' starts, offsets, rules and dates; not its
// TZID, names or comments), and each distinct definition is judged, charged
// and handed to libical once per fetch: every calendar that holds it converts
// its times with that one copy, which libical expands once.
//
// No file hides the ordinary zones of other calendars. The fetch's work is
// bounded by kMaxWorkPerFetch, of which kOrdinaryReserve is kept for ordinary
// zones: those that cost at most kMaxOrdinaryZoneWork, as real zones do, which
// change the clock at most once or twice a year (Berlin's current rules cost
// about 80, New York's with its whole history since 1883 about 600). A zone
// costlier than that draws only on the rest, so files
// full of zones at the limits spend that rest and no more. A single file
// holds at most kMaxZonesPerFile zones, which together cost at most
// kMaxZonesPerFile * kMaxOrdinaryZoneWork of the reserve, two thirds of it:
// whatever one file holds, the reserve keeps room for the ordinary zones of
// the user's other calendars (a user has a few dozen distinct zones at most).
// An ordinary zone draws on the reserve first and on the rest once the
// reserve is spent.
#pragma once

#include <libical/ical.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace platform {

class TimeZoneLimits {
public:
    // Told of each dropped zone: its TZID as the file writes it (null when it
    // has none), and why.
    using Refusal = std::function<void(const char* tzid, const std::string& why)>;
    // What libical resolves a zone's TZID to, with the zone to convert that
    // zone's times with.
    using StandIns = std::map<const icaltimezone*, icaltimezone*>;

    // Each kept zone of a calendar (as libical resolves its TZID) with the
    // zone to convert that zone's times with: the fetch's one copy of its
    // definition, or for a zone given by name alone the system's zone of that
    // name, or null when the system does not know the name (local time).
    class SharedZones {
    public:
        // The zone that stands in for `zone`; nothing when `zone` is none of
        // the calendar's kept zones.
        [[nodiscard]] std::optional<icaltimezone*> standInFor(const icaltimezone* zone) const;

    private:
        friend class TimeZoneLimits;
        StandIns own_;
        // Those of the zones beside the calendar, which every calendar of the
        // text shares.
        std::shared_ptr<const StandIns> beside_;
    };

    static constexpr int kMaxZonesPerFile = 100;
    static constexpr int kMaxObservancesPerZone = 100;
    static constexpr int kMaxDatesPerObservance = 1'000;
    static constexpr std::int64_t kMaxChangesPerZone = 2'000;
    static constexpr std::int64_t kMaxWorkPerFetch = 200'000;
    static constexpr std::int64_t kOrdinaryReserve = 150'000;
    static constexpr std::int64_t kMaxOrdinaryZoneWork = 1'000;

    // One fetch converts times of the years `firstYear` to `lastYear` in the
    // zones; later times are converted with the offsets of `lastYear`.
    TimeZoneLimits(int firstYear, int lastYear);
    ~TimeZoneLimits();
    TimeZoneLimits(const TimeZoneLimits&) = delete;
    TimeZoneLimits& operator=(const TimeZoneLimits&) = delete;

    // The zones of one text's calendars counted so far, and those beside its
    // calendars once the first calendar has looked for them: such a zone is
    // each calendar's, and is counted and judged once, by the first calendar.
    // The names of those refused (their refusal is told once, to the first
    // calendar) stay refused for the later calendars, whose events in them
    // are skipped. What the first calendar made of those kept serves the
    // later ones, so that a file of many calendars costs each of them only its
    // own zones. Only a zone beside given by name alone can still go: a later
    // calendar that defines its name in full hides it from that calendar on,
    // and the stand-ins beside are made again.
    struct ZonesInText {
        int count = 0;
        std::optional<std::vector<icalcomponent*>> beside;
        std::set<std::string> refusedBeside;
        struct Kept {
            std::vector<std::pair<icalcomponent*, icaltimezone*>> defined;  // with their shared copies
            std::set<std::string> definedNames;
            std::vector<icalcomponent*> byNameAlone;
            std::shared_ptr<const StandIns> standIns;  // made again once one of them is dropped
        };
        Kept keptBeside;
    };

    // Checks and trims the zones of `calendar` (those in it, at any depth,
    // and those beside it), drops those that break a limit, and answers the
    // shared copies of those kept. The copies live as long as this object.
    [[nodiscard]] SharedZones apply(icalcomponent* calendar, ZonesInText& zonesInText, const Refusal& refuse);

private:
    using Digest = std::array<unsigned char, 32>;
    struct ZoneDeleter {
        void operator()(icaltimezone* zone) const noexcept;
    };
    struct Verdict {
        std::optional<std::string> why;                   // set when the definition is refused
        std::unique_ptr<icaltimezone, ZoneDeleter> zone;  // the shared copy, when it is kept
    };

    Verdict judge(icalcomponent* zone);
    std::optional<std::string> refusedRule(const icalrecurrencetype& rule, const icaltimetype& start,
                                           std::int64_t& work);
    // The clock changes that `observance` expands into, once its start is moved.
    std::int64_t changesOf(icalcomponent* observance);
    // The most work a zone not yet judged may still cost.
    [[nodiscard]] std::int64_t affordable() const;
    // Takes `work` from the reserve (ordinary zones) or the rest; false when
    // neither holds it.
    bool charge(std::int64_t work);
    // Takes the work already done on a zone that is refused, as far as any
    // of the budget is left.
    void chargeRefused(std::int64_t work);

    int firstYear_;
    int expansionEndYear_;  // the last year whose changes libical expands
    std::int64_t reserveLeft_ = kOrdinaryReserve;
    std::int64_t restLeft_ = kMaxWorkPerFetch - kOrdinaryReserve;
    // Verdicts on the definitions and on the rules seen in this fetch.
    std::map<Digest, Verdict> definitions_;
    std::map<std::string, std::optional<std::string>> ruleVerdicts_;
};

}  // namespace platform
