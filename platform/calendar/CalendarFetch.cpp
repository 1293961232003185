// Reading iCalendar text with libical. Every part of a fetch is bounded,
// since calendars come from outside: the text's size and nesting, the rules
// libical is asked to follow, and the steps and occurrences of each series.
#include "platform/calendar/CalendarFetch.h"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "platform/calendar/ContentLines.h"
#include "platform/calendar/RuleShape.h"
#include "platform/calendar/TimeZoneLimits.h"
#include "platform/calendar/ZoneNames.h"
#include "platform/foundation/UtcStamp.h"
#include "platform/text/Unicode.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

// Every read is bounded by these counts, never by a clock, so that a loaded
// machine reads the same events as an idle one. What a cap stops is one
// series (or one text, for the size), with a log line that names it. The
// time zones have limits of their own: see TimeZoneLimits.h.
// Real calendars nest three deep (calendar, event, alarm); see ContentLines.h.
constexpr int kMaxNesting = 64;
// A counted rule is walked from its first occurrence; one that needs more
// steps than this to reach the span (a daily series of more than fifty years)
// is skipped.
constexpr int kMaxRuleSteps = 20'000;
// Steps of all rules of one fetch together, so that a file of many counted
// rules stays bounded as well.
constexpr std::int64_t kMaxStepsPerFetch = 200'000;
constexpr int kMaxRulesPerEvent = 8;
constexpr int kMaxDateEntries = 1'000;  // RDATE values, and EXDATE values, of one event
// A fetch converts times in the zones of the span's year and the two before
// it; later ones are converted with the offsets of the year after the span.
constexpr int kZoneYearsBeforeSpan = 2;
// Occurrences of one series within the span (an event every minute of two
// days would be 2,880).
constexpr std::size_t kMaxOccurrencesPerSeries = 1'000;
// Each text of an event, and the bytes of all occurrences of series in one
// fetch together: every occurrence carries its own copy of the texts.
constexpr std::size_t kMaxTextBytes = 16 * 1024;
constexpr std::size_t kMaxOccurrenceBytesPerFetch = 32 * 1024 * 1024;
// Whole years that a point in time can hold (nanoseconds from 1970 reach from
// September 1677 to April 2262).
constexpr int kFirstYear = 1678;
constexpr int kLastYear = 2261;

struct ComponentDeleter {
    void operator()(icalcomponent* component) const noexcept { icalcomponent_free(component); }
};
using OwnedComponent = std::unique_ptr<icalcomponent, ComponentDeleter>;

struct IteratorDeleter {
    void operator()(icalrecur_iterator* iterator) const noexcept { icalrecur_iterator_free(iterator); }
};
using OwnedIterator = std::unique_ptr<icalrecur_iterator, IteratorDeleter>;

struct Span {
    TimePoint start;
    TimePoint end;
};

int yearOf(TimePoint point) {
    using namespace std::chrono;
    return static_cast<int>(year_month_day(floor<days>(point)).year());
}

// What is left of one fetch's budgets, and the limits of its time zones.
struct FetchBudget {
    explicit FetchBudget(const Span& span)
        : lastZoneYear(yearOf(span.end) + 1), zones(yearOf(span.start) - kZoneYearsBeforeSpan, lastZoneYear) {}
    std::int64_t steps = kMaxStepsPerFetch;
    std::size_t occurrenceBytes = kMaxOccurrenceBytesPerFetch;
    int lastZoneYear;
    TimeZoneLimits zones;
};

// What one copy of an event holds, roughly.
std::size_t byteSize(const StoredEvent& event) {
    const auto size = [](const std::optional<std::string>& text) { return text ? text->size() : 0; };
    std::size_t bytes = sizeof(StoredEvent) + size(event.title) + size(event.notes) + size(event.location) +
                        size(event.url) + size(event.calendarTitle);
    for (const auto& attendee : event.attendees)
        bytes += sizeof(EventAttendee) + size(attendee.name) + attendee.url.size();
    return bytes;
}

bool overlaps(TimePoint start, TimePoint end, const Span& span) {
    if (start >= span.end) return false;
    // An event without length counts where it stands.
    if (end <= start) return start >= span.start;
    return end > span.start;
}

seconds secondsOf(TimePoint point) {
    return std::chrono::duration_cast<seconds>(point.time_since_epoch());
}

// `point` moved by `by`, when the result can be represented.
std::optional<TimePoint> shifted(TimePoint point, seconds by) {
    const auto limit = std::chrono::duration_cast<seconds>(TimePoint::duration::max()) - seconds(1);
    const auto at = secondsOf(point) + by;
    // `by` alone must fit as well: it is added as nanoseconds.
    if (by > limit || by < -limit || at > limit || at < -limit) return std::nullopt;
    return point + by;
}

// Calendar texts as valid UTF-8 (a file in another encoding shows U+FFFD
// where its bytes are not UTF-8, and no later JSON encoding can fail on it),
// cut at a character boundary after kMaxTextBytes.
std::string cleanText(std::string_view raw) {
    std::string clean = text::wellFormedUtf8(raw.substr(0, kMaxTextBytes + 4));
    if (clean.size() > kMaxTextBytes) {
        std::size_t cut = kMaxTextBytes;
        while (cut > 0 && (static_cast<unsigned char>(clean[cut]) & 0xC0) == 0x80) --cut;
        clean.resize(cut);
    }
    return clean;
}

std::optional<std::string> text(const char* value) {
    if (value == nullptr) return std::nullopt;
    return cleanText(value);
}

bool isRepresentable(const icaltimetype& time) {
    return time.year >= kFirstYear && time.year <= kLastYear;
}

// A count of seconds from 1970 as a point in time, when it can hold it
// (libical answers any count for a month 61, say).
std::optional<TimePoint> fromSeconds(std::time_t value) {
    const auto limit = std::chrono::duration_cast<seconds>(TimePoint::duration::max()) - seconds(86'400);
    if (value > limit.count() || value < -limit.count()) return std::nullopt;
    return system_clock::from_time_t(value);
}

// Floating times and dates are the user's local wall time.
std::optional<TimePoint> localWallTime(const icaltimetype& time) {
    std::tm fields{};
    fields.tm_year = time.year - 1900;
    fields.tm_mon = time.month - 1;
    fields.tm_mday = time.day;
    if (!time.is_date) {
        fields.tm_hour = time.hour;
        fields.tm_min = time.minute;
        fields.tm_sec = time.second;
    }
    fields.tm_isdst = -1;
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return fromSeconds(seconds);
}

// A wall time's fields read as UTC, in seconds from 1970, for any year.
std::int64_t fieldsAsUtc(const icaltimetype& time) {
    using namespace std::chrono;
    const sys_days date = year{time.year} / time.month / time.day;
    return (date.time_since_epoch() + hours(time.hour) + minutes(time.minute) + seconds(time.second)).count();
}

// A wall time as a point in time. libical expands a zone's clock changes up
// to the latest time converted in it, so a zoned time after `lastZoneYear`
// takes the zone's offset on the same day of `lastZoneYear` instead.
std::optional<TimePoint> zonedPoint(const icaltimetype& time, int lastZoneYear) {
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time) || !isRepresentable(time)) return std::nullopt;
    if (time.is_date || time.zone == nullptr) return localWallTime(time);
    auto* zone = const_cast<icaltimezone*>(time.zone);
    if (time.year <= lastZoneYear) return fromSeconds(icaltime_as_timet_with_zone(time, zone));
    icaltimetype sameDay = time;
    sameDay.year = lastZoneYear;
    if (sameDay.month == 2 && sameDay.day == 29 && !icaltime_is_leap_year(lastZoneYear)) sameDay.day = 28;
    const std::int64_t offset = fieldsAsUtc(sameDay) - icaltime_as_timet_with_zone(sameDay, zone);
    return fromSeconds(static_cast<std::time_t>(fieldsAsUtc(time) - offset));
}

// The wall time that `point` shows in `zone` (the local zone for floating
// times), labelled with that zone. (libical's own icaltime_from_timet_with_zone
// labels the zone's wall time as UTC, and a later conversion into the zone,
// such as icalrecur_iterator_set_start's, then moves it by the zone's offset.)
icaltimetype wallTimeIn(TimePoint point, const icaltimezone* zone, bool isDate) {
    std::time_t seconds = system_clock::to_time_t(point);
    std::tm fields{};
    if (zone != nullptr) {
        icaltimetype utc = icaltime_from_timet_with_zone(seconds, 0, icaltimezone_get_utc_timezone());
        int isDaylight = 0;
        seconds += icaltimezone_get_utc_offset_of_utc_time(const_cast<icaltimezone*>(zone), &utc, &isDaylight);
        ::gmtime_r(&seconds, &fields);
    } else {
        ::localtime_r(&seconds, &fields);
    }
    icaltimetype wall = icaltime_null_time();
    wall.year = fields.tm_year + 1900;
    wall.month = fields.tm_mon + 1;
    wall.day = fields.tm_mday;
    if (!isDate) {
        wall.hour = fields.tm_hour;
        wall.minute = fields.tm_min;
        wall.second = fields.tm_sec;
    }
    wall.is_date = isDate ? 1 : 0;
    wall.zone = isDate ? nullptr : zone;
    return wall;
}

// The wall time `seconds` (fields read as UTC, see fieldsAsUtc) in `zone`.
icaltimetype wallFields(std::int64_t seconds, const icaltimezone* zone) {
    using namespace std::chrono;
    const sys_seconds at{std::chrono::seconds(seconds)};
    const auto date = floor<days>(at);
    const year_month_day fields(date);
    const hh_mm_ss time(at - date);
    icaltimetype wall = icaltime_null_time();
    wall.year = static_cast<int>(fields.year());
    wall.month = static_cast<int>(static_cast<unsigned>(fields.month()));
    wall.day = static_cast<int>(static_cast<unsigned>(fields.day()));
    wall.hour = static_cast<int>(time.hours().count());
    wall.minute = static_cast<int>(time.minutes().count());
    wall.second = static_cast<int>(time.seconds().count());
    wall.zone = zone;
    return wall;
}

// 0, 1, ..., count - 1.
std::vector<int> everyValue(int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) values[static_cast<std::size_t>(i)] = i;
    return values;
}

// The calendar day of a wall time.
std::chrono::sys_days dayOf(const icaltimetype& time) {
    using namespace std::chrono;
    return year{time.year} / time.month / time.day;
}

// Seconds between two wall times, read as if both were UTC, for any year.
seconds wallDifference(const icaltimetype& later, const icaltimetype& earlier) {
    return seconds(fieldsAsUtc(later) - fieldsAsUtc(earlier));
}

// The seconds of one step of a daily or weekly rule whose occurrences are
// evenly spaced in wall time (no BY-parts), or nothing for any other rule.
// (Rules more frequent than daily are expanded by followDayByDay.)
std::optional<std::int64_t> evenStep(const icalrecurrencetype& rule) {
    std::int64_t unit = 0;
    switch (rule.freq) {
        case ICAL_DAILY_RECURRENCE: unit = 86'400; break;
        case ICAL_WEEKLY_RECURRENCE: unit = 7 * 86'400; break;
        default: return std::nullopt;
    }
    const bool anyPart =
        rule.by_second[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_minute[0] != ICAL_RECURRENCE_ARRAY_MAX ||
        rule.by_hour[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
        rule.by_month_day[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_year_day[0] != ICAL_RECURRENCE_ARRAY_MAX ||
        rule.by_week_no[0] != ICAL_RECURRENCE_ARRAY_MAX || rule.by_month[0] != ICAL_RECURRENCE_ARRAY_MAX ||
        rule.by_set_pos[0] != ICAL_RECURRENCE_ARRAY_MAX;
    if (anyPart) return std::nullopt;
    return unit * rule.interval;
}

// The occurrence part of an identifier: the recurrence id in UTC, or the date
// of a date-only occurrence.
std::string recurrenceKey(const icaltimetype& wall, TimePoint start) {
    char buffer[32];
    if (wall.is_date) {
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", wall.year, wall.month, wall.day);
        return buffer;
    }
    return platform::utcStamp(start);
}

int countProperties(icalcomponent* component, icalproperty_kind kind) {
    return static_cast<int>(propertiesOf(component, kind).size());
}

class CalendarReader {
public:
    CalendarReader(icalcomponent* calendar, std::string title, const std::string& origin, const Span& span,
                   const CalendarFetch::Log& log, FetchBudget& budget, std::vector<StoredEvent>& events)
        : calendar_(calendar),
          title_(std::move(title)),
          origin_(origin),
          span_(span),
          log_(log),
          budget_(budget),
          events_(events) {}

    // `zonesInText` counts the zones of the text's calendars so far, and
    // `zonesNamed` holds the zone names its calendars' events have used.
    void read(TimeZoneLimits::ZonesInText& zonesInText, std::set<std::string>& zonesNamed) {
        // Before libical resolves any of them, the zones of its blocks included.
        const auto strayNames = readStrayZoneNamesAsLocalTime(calendar_, zonesInText.refusedBeside);
        sharedZones_ = budget_.zones.apply(calendar_, zonesInText, [&](const char* tzid, const std::string& why) {
            const std::string name = text(tzid).value_or("");
            refusedZones_.insert(name);
            warn("Skipped the time zone \"" + name + "\" in " + origin_ + " and its events: " + why);
        });
        for (const auto& name : strayNames)
            if (zonesNamed.insert(name).second) logLocalTime(name.c_str());
        refusedBeside_ = &zonesInText.refusedBeside;
        forEachEvent(/*logRefused=*/false, [&](icalcomponent* event) {
            for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY);
                 property != nullptr; property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
                icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
                const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
                if (name != nullptr && zonesNamed.insert(name).second && readsAsLocalTime(event, name))
                    logLocalTime(name);
            }
        });
        // Occurrences that an override of their own replaces, by UID.
        std::map<std::string, std::vector<TimePoint>> overridden;
        forEachEvent(/*logRefused=*/false, [&](icalcomponent* event) {
            icalproperty* recurrenceId = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
            const char* uid = icalcomponent_get_uid(event);
            if (recurrenceId == nullptr || uid == nullptr) return;
            if (auto replaced = pointInTime(recurrenceIdOf(recurrenceId))) overridden[uid].push_back(*replaced);
        });
        forEachEvent(/*logRefused=*/true, [&](icalcomponent* event) {
            if (icalproperty* recurrenceId = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY))
                addOverride(event, recurrenceId);
            else if (isRecurring(event))
                expandSeries(event, overridden[icalcomponent_get_uid(event) ? icalcomponent_get_uid(event) : ""]);
            else
                addSingle(event);
        });
    }

private:
    struct Bounds {
        icaltimetype start;
        icaltimetype end;
        TimePoint startPoint;
        TimePoint endPoint;
        seconds length;
    };

    struct Occurrence {
        icaltimetype wall;
        TimePoint start;
        TimePoint end;
    };

    struct Exclusion {
        icaltimetype wall;
        std::optional<TimePoint> point;
    };

    // The time in the fetch's one copy of its zone's definition, when the
    // zone is one of the calendar's own.
    icaltimetype inSharedZone(icaltimetype time) const {
        if (time.zone == nullptr) return time;
        if (const auto shared = sharedZones_.standInFor(time.zone)) time.zone = *shared;
        return time;
    }

    std::optional<TimePoint> pointInTime(const icaltimetype& time) const {
        return zonedPoint(time, budget_.lastZoneYear);
    }

    // The events, but those in a refused time zone (said once, in the last pass).
    template <typename Visit>
    void forEachEvent(bool logRefused, Visit visit) {
        for (icalcomponent* event = icalcomponent_get_first_component(calendar_, ICAL_VEVENT_COMPONENT);
             event != nullptr; event = icalcomponent_get_next_component(calendar_, ICAL_VEVENT_COMPONENT)) {
            if (const auto zone = refusedZoneOf(event)) {
                if (logRefused) skip(event, "it uses the refused time zone \"" + *zone + "\"");
                continue;
            }
            visit(event);
        }
    }

    std::optional<std::string> refusedZoneOf(icalcomponent* event) const {
        if (refusedZones_.empty() && (refusedBeside_ == nullptr || refusedBeside_->empty())) return std::nullopt;
        for (icalproperty* property = icalcomponent_get_first_property(event, ICAL_ANY_PROPERTY); property != nullptr;
             property = icalcomponent_get_next_property(event, ICAL_ANY_PROPERTY)) {
            icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
            if (tzid == nullptr) continue;
            const char* raw = icalparameter_get_tzid(tzid);
            const auto name = text(raw).value_or("");
            // A refused zone is gone from the tree: an event is read by another
            // zone of the name that libical still finds for it, and is skipped
            // only when none is left (nor would the system's zone be right).
            if ((refusedZones_.contains(name) || (raw != nullptr && refusedBeside_ && refusedBeside_->contains(raw))) &&
                (raw == nullptr || zoneBlockFor(event, raw) == nullptr))
                return name;
        }
        return std::nullopt;
    }

    static bool isRecurring(icalcomponent* event) {
        return icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
               icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
    }

    void warn(const std::string& message) const {
        if (log_) log_(LogLevel::warning, message);
    }

    // How a log line names an event: its UID, else its title.
    static std::string nameOf(icalcomponent* event) {
        if (auto uid = text(icalcomponent_get_uid(event))) return "\"" + *uid + "\"";
        if (auto title = text(icalcomponent_get_summary(event))) return "\"" + *title + "\" (no UID)";
        return "without UID or title";
    }

    void skip(icalcomponent* event, const std::string& why) const {
        warn("Skipped the event " + nameOf(event) + " in " + origin_ + ": " + why);
    }

    // libical resolves TZID for DTSTART and DTEND; the other date properties
    // get their zone here, from the file's VTIMEZONE or the system's zones.
    icaltimetype withPropertyZone(icaltimetype time, icalproperty* property) const {
        if (time.is_date || time.zone != nullptr) return inSharedZone(time);
        icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
        if (tzid == nullptr || icalparameter_get_tzid(tzid) == nullptr) return time;
        const char* name = icalparameter_get_tzid(tzid);
        icaltimezone* zone = zoneBlockFor(icalproperty_get_parent(property), name);
        if (zone == nullptr) zone = systemZoneNamed(name);
        if (zone != nullptr) time.zone = zone;
        return inSharedZone(time);
    }

    // Whether times in the zone `name` are read as local time: the file names
    // the zone without defining it, and the system does not know it either.
    bool readsAsLocalTime(icalcomponent* event, const char* name) const {
        if (icaltimezone* zone = zoneBlockFor(event, name)) {
            const auto shared = sharedZones_.standInFor(zone);
            return shared && *shared == nullptr;
        }
        return systemZoneNamed(name) == nullptr;
    }

    void logLocalTime(const char* name) const {
        warn("Read the times in the time zone \"" + text(name).value_or("") + "\" in " + origin_ +
             " as local time: neither the file nor the system's zone database defines it");
    }

    icaltimetype recurrenceIdOf(icalproperty* property) const {
        return withPropertyZone(icalproperty_get_recurrenceid(property), property);
    }

    std::optional<Bounds> boundsOf(icalcomponent* event) const {
        const icaltimetype start = inSharedZone(icalcomponent_get_dtstart(event));
        // libical answers DTEND, else DTSTART + DURATION, else the standard's
        // default length (a day for a date, nothing for a time).
        const icaltimetype end = inSharedZone(icalcomponent_get_dtend(event));
        for (const auto& time : {start, end}) {
            if (!icaltime_is_null_time(time) && icaltime_is_valid_time(time) && !isRepresentable(time)) {
                skip(event, "its dates lie outside the years " + std::to_string(kFirstYear) + " to " +
                                std::to_string(kLastYear));
                return std::nullopt;
            }
        }
        const auto startPoint = pointInTime(start);
        if (!startPoint) {
            warn("Skipped an event without a start in " + origin_);
            return std::nullopt;
        }
        const auto endPoint = pointInTime(end);
        if (!endPoint) {
            warn("Skipped an event without an end in " + origin_);
            return std::nullopt;
        }
        return Bounds{start, end, *startPoint, *endPoint, secondsOf(*endPoint) - secondsOf(*startPoint)};
    }

    StoredEvent describe(icalcomponent* event) const {
        StoredEvent stored;
        stored.title = text(icalcomponent_get_summary(event));
        stored.notes = text(icalcomponent_get_description(event));
        stored.location = text(icalcomponent_get_location(event));
        if (icalproperty* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY))
            stored.url = text(icalproperty_get_url(url));
        for (icalproperty* attendee : propertiesOf(event, ICAL_ATTENDEE_PROPERTY)) {
            EventAttendee person;
            person.url = text(icalproperty_get_attendee(attendee)).value_or("");
            if (icalparameter* name = icalproperty_get_first_parameter(attendee, ICAL_CN_PARAMETER))
                person.name = text(icalparameter_get_cn(name));
            stored.attendees.push_back(std::move(person));
        }
        stored.calendarTitle = title_;
        return stored;
    }

    void emit(const StoredEvent& description, std::optional<std::string> identifier, TimePoint start, TimePoint end,
              bool isAllDay) {
        StoredEvent stored = description;
        stored.identifier = std::move(identifier);
        stored.startDate = start;
        stored.endDate = end;
        stored.isAllDay = isAllDay;
        events_.push_back(std::move(stored));
    }

    void addSingle(icalcomponent* event) {
        const auto bounds = boundsOf(event);
        if (!bounds || !overlaps(bounds->startPoint, bounds->endPoint, span_)) return;
        emit(describe(event), text(icalcomponent_get_uid(event)), bounds->startPoint, bounds->endPoint,
             bounds->start.is_date);
    }

    void addOverride(icalcomponent* event, icalproperty* recurrenceIdProperty) {
        const auto bounds = boundsOf(event);
        if (!bounds || !overlaps(bounds->startPoint, bounds->endPoint, span_)) return;
        auto identifier = text(icalcomponent_get_uid(event));
        const icaltimetype recurrenceId = recurrenceIdOf(recurrenceIdProperty);
        if (identifier) {
            if (auto replaced = pointInTime(recurrenceId)) *identifier += "#" + recurrenceKey(recurrenceId, *replaced);
        }
        emit(describe(event), std::move(identifier), bounds->startPoint, bounds->endPoint, bounds->start.is_date);
    }

    // Why the series cannot be read within the caps, before any rule is followed.
    std::optional<std::string> tooLarge(icalcomponent* master) const {
        if (countProperties(master, ICAL_RRULE_PROPERTY) > kMaxRulesPerEvent)
            return "it has more than " + std::to_string(kMaxRulesPerEvent) + " recurrence rules";
        if (countProperties(master, ICAL_RDATE_PROPERTY) > kMaxDateEntries)
            return "it lists more than " + std::to_string(kMaxDateEntries) + " extra dates";
        if (countProperties(master, ICAL_EXDATE_PROPERTY) > kMaxDateEntries)
            return "it lists more than " + std::to_string(kMaxDateEntries) + " excluded dates";
        return std::nullopt;
    }

    void expandSeries(icalcomponent* master, const std::vector<TimePoint>& overridden) {
        if (const auto why = tooLarge(master)) return skip(master, *why);
        seriesCut_ = false;
        const auto bounds = boundsOf(master);
        if (!bounds) return;
        std::vector<Occurrence> occurrences;
        // The standard counts DTSTART as the first occurrence whether or not the rule yields it.
        addOccurrence(occurrences, *bounds, bounds->start, bounds->endPoint);
        for (icalproperty* rule : propertiesOf(master, ICAL_RRULE_PROPERTY)) {
            if (const auto why = followRule(occurrences, *bounds, icalproperty_get_rrule(rule), master))
                return skip(master, *why);
        }
        for (icalproperty* date : propertiesOf(master, ICAL_RDATE_PROPERTY)) addExtraDate(occurrences, *bounds, date);

        std::stable_sort(occurrences.begin(), occurrences.end(),
                         [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
        occurrences.erase(std::unique(occurrences.begin(), occurrences.end(),
                                      [](const Occurrence& a, const Occurrence& b) { return a.start == b.start; }),
                          occurrences.end());
        const auto exclusions = exclusionsOf(master);
        std::erase_if(occurrences, [&](const Occurrence& occurrence) {
            return std::find(overridden.begin(), overridden.end(), occurrence.start) != overridden.end() ||
                   isExcluded(exclusions, *bounds, occurrence);
        });
        const StoredEvent description = describe(master);
        const std::size_t eachBytes = byteSize(description);
        std::size_t allowed = std::min(kMaxOccurrencesPerSeries, budget_.occurrenceBytes / eachBytes);
        if (occurrences.size() > allowed || seriesCut_) {
            allowed = std::min(allowed, occurrences.size());
            skip(master, "kept the first " + std::to_string(allowed) + " of its occurrences in the span");
            occurrences.resize(allowed);
        }
        budget_.occurrenceBytes -= occurrences.size() * eachBytes;

        const auto uid = text(icalcomponent_get_uid(master));
        for (const auto& occurrence : occurrences) {
            std::optional<std::string> identifier;
            if (uid) identifier = *uid + "#" + recurrenceKey(occurrence.wall, occurrence.start);
            emit(description, std::move(identifier), occurrence.start, occurrence.end, bounds->start.is_date);
        }
    }

    // An occurrence keeps the series' length in wall-clock terms when both ends
    // share a zone, so a 10:00 to 11:00 meeting stays so across a clock change.
    void addOccurrence(std::vector<Occurrence>& occurrences, const Bounds& series, icaltimetype wall,
                       std::optional<TimePoint> end) const {
        const auto start = pointInTime(wall);
        if (!start) return;
        if (!end) {
            const bool sameZone = series.start.zone == series.end.zone && series.start.is_date == series.end.is_date;
            // libical measures the length in an int of seconds.
            const bool shortEnough = std::chrono::abs(series.length) < seconds(INT32_MAX / 2);
            if (sameZone && shortEnough)
                end = pointInTime(icaltime_add(wall, icaltime_subtract(series.end, series.start)));
            if (!end) end = shifted(*start, series.length);
            if (!end) return;
        }
        if (overlaps(*start, *end, span_)) occurrences.push_back(Occurrence{wall, *start, *end});
    }

    // The occurrences of one rule in the span; why the whole series is skipped
    // when the rule cannot be followed within the caps.
    std::optional<std::string> followRule(std::vector<Occurrence>& occurrences, const Bounds& series,
                                          icalrecurrencetype rule, icalcomponent* master) {
        if (const auto why = refusedRuleShape(rule, series.start)) {
            // As for a rule libical itself refuses, the other occurrences stay.
            warn("Skipped a recurrence rule of " + nameOf(master) + " that cannot be followed in " + origin_ + ": " +
                 *why);
            return std::nullopt;
        }
        // No occurrence of a rule comes before the series' start.
        if (series.startPoint >= span_.end) return std::nullopt;
        // An occurrence that starts one event length before the span still reaches into it.
        const auto reachBack = std::max(series.length, seconds::zero());
        const auto from = shifted(span_.start, -reachBack);
        if (!from) return "its length cannot be represented";
        const icaltimetype fromWall = wallTimeIn(*from, series.start.zone, series.start.is_date);
        if (rule.freq >= ICAL_SECONDLY_RECURRENCE && rule.freq <= ICAL_HOURLY_RECURRENCE)
            return followDayByDay(occurrences, series, rule, master, *from, fromWall);

        icaltimetype first = series.start;
        const bool counted = rule.count > 0;
        const bool jumps = !counted && rule.freq >= ICAL_DAILY_RECURRENCE && rule.freq <= ICAL_YEARLY_RECURRENCE;
        if (const auto step = evenStep(rule); step && !jumps && icaltime_compare(fromWall, first) > 0) {
            // Evenly spaced occurrences: start at the last one before the span,
            // DTSTART plus a whole number of steps, so the phase is kept.
            const std::int64_t skipped = wallDifference(fromWall, first).count() / *step;
            if (counted && skipped >= rule.count) return std::nullopt;
            const std::int64_t offset = skipped * *step;
            icaltime_adjust(&first, static_cast<int>(offset / 86'400), 0, 0, static_cast<int>(offset % 86'400));
            if (counted) rule.count -= static_cast<int>(skipped);
        }
        OwnedIterator iterator(icalrecur_iterator_new(rule, first));
        if (!iterator) {
            warn("Skipped a recurrence rule of " + nameOf(master) + " that cannot be followed in " + origin_);
            return std::nullopt;
        }
        // libical keeps the phase of these rules when it jumps to a later start.
        if (jumps && icaltime_compare(fromWall, series.start) > 0)
            icalrecur_iterator_set_start(iterator.get(), fromWall);

        RuleWalk walk;
        while (true) {
            if (const auto stop = walk.step(*this, master)) return *stop;
            icaltimetype next = icalrecur_iterator_next(iterator.get());
            if (icaltime_is_null_time(next)) return std::nullopt;
            next.zone = series.start.zone;
            if (!takeOccurrence(occurrences, series, next, *from, walk)) return std::nullopt;
        }
    }

    // How far one rule has been followed, against the caps on its steps.
    struct RuleWalk {
        int steps = 0;
        bool reachedSpan = false;

        // Counts one step; when a cap ends the walk, why the series is skipped
        // (or nothing, when the occurrences so far are kept).
        std::optional<std::optional<std::string>> step(CalendarReader& reader, icalcomponent* master) {
            if (steps == kMaxRuleSteps || reader.budget_.steps == 0) {
                if (!reachedSpan && steps == kMaxRuleSteps)
                    return "its recurrence rule does not reach the span within " + std::to_string(steps) + " steps";
                if (!reachedSpan) return "the steps allowed for all rules of this fetch are spent";
                reader.warn("Stopped a recurrence rule of " + nameOf(master) + " after " + std::to_string(steps) +
                            " steps in " + reader.origin_);
                return std::optional<std::string>();
            }
            ++steps;
            --reader.budget_.steps;
            return std::nullopt;
        }
    };

    // Adds the occurrence at `next` when it overlaps the span; false when the
    // rule has nothing more to give (past the span, the years or the cap).
    bool takeOccurrence(std::vector<Occurrence>& occurrences, const Bounds& series, const icaltimetype& next,
                        TimePoint from, RuleWalk& walk) {
        if (!isRepresentable(next)) return false;
        const auto start = pointInTime(next);
        if (start && *start >= span_.end) return false;
        if (start && *start >= from) walk.reachedSpan = true;
        addOccurrence(occurrences, series, next, std::nullopt);
        if (occurrences.size() > kMaxOccurrencesPerSeries) {
            seriesCut_ = true;  // trimmed with a log line
            return false;
        }
        return true;
    }

    // A rule more frequent than daily, expanded here one day at a time.
    // libical would step through every day that BYDAY or BYMONTH skips second
    // by second inside one call that nothing can end; it reads BYHOUR under
    // an hourly rule as hours to add rather than a limit, skips the first
    // match when it starts between matches, and steps across a clock change
    // in elapsed hours. Per RFC 5545, 3.3.10: the rule's steps
    // (hours, minutes or seconds from DTSTART, on the wall clock) are kept
    // where BYMONTH, BYMONTHDAY, BYYEARDAY, BYDAY and BYHOUR allow them, and
    // BYMINUTE (minutely and secondly rules) and BYSECOND (secondly rules)
    // too; under an hourly rule BYMINUTE and BYSECOND name the minutes and
    // seconds of each kept hour, and under a minutely rule BYSECOND the
    // seconds of each kept minute, with BYSETPOS choosing among them.
    std::optional<std::string> followDayByDay(std::vector<Occurrence>& occurrences, const Bounds& series,
                                              const icalrecurrencetype& rule, icalcomponent* master, TimePoint from,
                                              const icaltimetype& fromWall) {
        const std::int64_t period = rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                                    : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                            : 3600;
        const std::int64_t step = period * rule.interval;
        const std::int64_t start = fieldsAsUtc(series.start);
        // The start of the hour, minute or second that holds DTSTART (times
        // before 1970 are negative).
        const std::int64_t firstPeriod = start - ((start % period) + period) % period;
        // The values of a BY-part within [lowest, highest]; an absent part
        // allows any value (empty), or, with `otherwise`, gives DTSTART's own.
        const auto listed = [](const short* part, std::size_t size, int lowest, int highest, int otherwise) {
            if (size == 0 || part[0] == ICAL_RECURRENCE_ARRAY_MAX)
                return otherwise >= 0 ? std::vector<int>{otherwise} : std::vector<int>{};
            std::vector<int> chosen;
            for (std::size_t i = 0; i < size && part[i] != ICAL_RECURRENCE_ARRAY_MAX; ++i)
                if (part[i] >= lowest && part[i] <= highest) chosen.push_back(part[i]);
            // A part of leap seconds alone allows no step at all.
            if (chosen.empty() && otherwise < 0) chosen.push_back(highest + 1);
            std::sort(chosen.begin(), chosen.end());
            chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
            return chosen;
        };
        const bool hourly = rule.freq == ICAL_HOURLY_RECURRENCE;
        const bool secondly = rule.freq == ICAL_SECONDLY_RECURRENCE;
        const auto hours = listed(rule.by_hour, std::size(rule.by_hour), 0, 23, -1);
        // Hours, minutes and seconds that a step may fall on (empty: any), and
        // the minutes and seconds it expands into.
        const auto stepMinutes =
            hourly ? std::vector<int>{} : listed(rule.by_minute, std::size(rule.by_minute), 0, 59, -1);
        const auto stepSeconds =
            secondly ? listed(rule.by_second, std::size(rule.by_second), 0, 59, -1) : std::vector<int>{};
        const auto addedMinutes = hourly ? listed(rule.by_minute, std::size(rule.by_minute), 0, 59, series.start.minute)
                                         : std::vector<int>{0};
        const auto addedSeconds = secondly
                                      ? std::vector<int>{0}
                                      : listed(rule.by_second, std::size(rule.by_second), 0, 59, series.start.second);
        const auto positions = [&] {
            std::vector<int> chosen;
            for (std::size_t i = 0; i < std::size(rule.by_set_pos) && rule.by_set_pos[i] != ICAL_RECURRENCE_ARRAY_MAX;
                 ++i)
                chosen.push_back(rule.by_set_pos[i]);
            return chosen;
        }();
        const bool hasUntil = !icaltime_is_null_time(rule.until);
        const auto untilPoint = hasUntil && rule.until.zone != nullptr ? pointInTime(rule.until) : std::nullopt;

        // A counted rule is counted from its start, but when each of its steps
        // is an occurrence the steps before the span's first day are counted
        // at once; the others start on that day.
        const bool counted = rule.count > 0;
        std::int64_t left = rule.count;
        auto day = dayOf(series.start);
        if (icaltime_compare(fromWall, series.start) > 0) {
            const auto firstDay = dayOf(fromWall);
            const bool everyStepCounts = rule.by_hour[0] == ICAL_RECURRENCE_ARRAY_MAX &&
                                         rule.by_minute[0] == ICAL_RECURRENCE_ARRAY_MAX &&
                                         rule.by_second[0] == ICAL_RECURRENCE_ARRAY_MAX &&
                                         rule.by_set_pos[0] == ICAL_RECURRENCE_ARRAY_MAX && !limitsDays(rule);
            if (!counted) {
                day = firstDay;
            } else if (everyStepCounts && firstDay > day) {
                const std::int64_t before = firstDay.time_since_epoch().count() * 86'400 - start;
                left -= (before + step - 1) / step;
                if (left <= 0) return std::nullopt;
                day = firstDay;
            }
        }
        const auto lastDay = dayOf(wallTimeIn(span_.end, series.start.zone, false));
        // Times before this are not looked at, but a counted rule counts them.
        const std::int64_t firstTime = counted ? start : std::max(start, fieldsAsUtc(fromWall));
        const auto isListed = [](const std::vector<int>& chosen, int value) {
            return chosen.empty() || std::binary_search(chosen.begin(), chosen.end(), value);
        };
        // A day's steps are found either among the allowed times of day or
        // among the steps that fall on that day, whichever are fewer.
        const auto choices = [](const std::vector<int>& chosen, std::int64_t any) {
            return chosen.empty() ? any : static_cast<std::int64_t>(chosen.size());
        };
        const std::int64_t allowedTimes =
            choices(hours, 24) * (hourly ? 1 : choices(stepMinutes, 60)) * (secondly ? choices(stepSeconds, 60) : 1);
        const bool byStep = 86'400 / step < allowedTimes;
        RuleWalk walk;
        std::vector<std::int64_t> periods;  // the kept steps of one day, as seconds on the wall clock
        std::vector<std::int64_t> times;    // the occurrences of one kept step
        for (; day <= lastDay; day += std::chrono::days(1)) {
            if (const auto stop = walk.step(*this, master)) return *stop;
            const std::chrono::year_month_day date(day);
            if (!dayIsAllowed(rule, static_cast<int>(date.year()),
                              static_cast<int>(static_cast<unsigned>(date.month())),
                              static_cast<int>(static_cast<unsigned>(date.day()))))
                continue;
            const std::int64_t midnight = day.time_since_epoch().count() * 86'400;
            const auto isStep = [&](std::int64_t at) { return at >= firstPeriod && (at - firstPeriod) % step == 0; };
            periods.clear();
            if (byStep) {
                std::int64_t at = std::max(firstPeriod, midnight);
                at += (step - (at - firstPeriod) % step) % step;
                for (; at < midnight + 86'400; at += step) {
                    const std::int64_t time = at - midnight;
                    if (isListed(hours, static_cast<int>(time / 3600)) &&
                        (hourly || isListed(stepMinutes, static_cast<int>(time / 60 % 60))) &&
                        (!secondly || isListed(stepSeconds, static_cast<int>(time % 60))))
                        periods.push_back(at);
                }
            } else {
                for (int hour : hours.empty() ? everyValue(24) : hours)
                    for (int minute : hourly ? std::vector<int>{0} : stepMinutes.empty() ? everyValue(60) : stepMinutes)
                        for (int second : !secondly             ? std::vector<int>{0}
                                          : stepSeconds.empty() ? everyValue(60)
                                                                : stepSeconds)
                            if (const std::int64_t at = midnight + hour * 3600 + minute * 60 + second;
                                second < 60 && isStep(at))
                                periods.push_back(at);
            }
            for (const std::int64_t at : periods) {
                times.clear();
                for (int addedMinute : addedMinutes)
                    for (int addedSecond : addedSeconds)
                        times.push_back(at + (hourly ? addedMinute * 60 : 0) + addedSecond);
                std::sort(times.begin(), times.end());
                if (!positions.empty()) {
                    std::vector<std::int64_t> chosen;
                    const auto count = static_cast<int>(times.size());
                    for (int position : positions) {
                        const int index = position > 0 ? position - 1 : count + position;
                        if (index >= 0 && index < count) chosen.push_back(times[index]);
                    }
                    std::sort(chosen.begin(), chosen.end());
                    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
                    times = chosen;
                }
                for (std::int64_t time : times) {
                    if (time < firstTime) continue;
                    if (const auto stop = walk.step(*this, master)) return *stop;
                    icaltimetype next = wallFields(time, series.start.zone);
                    if (hasUntil) {
                        if (rule.until.is_date ? dayOf(next) > dayOf(rule.until)
                            : untilPoint       ? pointInTime(next) > untilPoint
                                               : time > fieldsAsUtc(rule.until))
                            return std::nullopt;
                    }
                    if (counted && left-- == 0) return std::nullopt;
                    if (!takeOccurrence(occurrences, series, next, from, walk)) return std::nullopt;
                }
            }
        }
        return std::nullopt;
    }

    void addExtraDate(std::vector<Occurrence>& occurrences, const Bounds& series, icalproperty* property) {
        const icaldatetimeperiodtype date = icalproperty_get_rdate(property);
        if (!icaltime_is_null_time(date.time)) {
            addOccurrence(occurrences, series, withPropertyZone(date.time, property), std::nullopt);
            return;
        }
        const icaltimetype start = withPropertyZone(date.period.start, property);
        std::optional<TimePoint> end;
        if (!icaltime_is_null_time(date.period.end)) {
            end = pointInTime(withPropertyZone(date.period.end, property));
        } else if (const auto startPoint = pointInTime(start)) {
            end = shifted(*startPoint, seconds(icaldurationtype_as_int(date.period.duration)));
        }
        if (!end) return;
        addOccurrence(occurrences, series, start, end);
    }

    std::vector<Exclusion> exclusionsOf(icalcomponent* master) const {
        std::vector<Exclusion> exclusions;
        for (icalproperty* property : propertiesOf(master, ICAL_EXDATE_PROPERTY)) {
            const icaltimetype excluded = withPropertyZone(icalproperty_get_exdate(property), property);
            exclusions.push_back(Exclusion{excluded, pointInTime(excluded)});
        }
        return exclusions;
    }

    static bool isExcluded(const std::vector<Exclusion>& exclusions, const Bounds& series,
                           const Occurrence& occurrence) {
        for (const auto& excluded : exclusions) {
            if (excluded.wall.is_date && !series.start.is_date) {
                // A date excludes the occurrence on that day.
                if (excluded.wall.year == occurrence.wall.year && excluded.wall.month == occurrence.wall.month &&
                    excluded.wall.day == occurrence.wall.day)
                    return true;
            } else if (excluded.point == occurrence.start) {
                return true;
            }
        }
        return false;
    }

    icalcomponent* calendar_;
    std::string title_;
    const std::string& origin_;
    const Span& span_;
    const CalendarFetch::Log& log_;
    FetchBudget& budget_;
    std::vector<StoredEvent>& events_;
    std::set<std::string> refusedZones_;
    // The zones beside the text's calendars that were refused (told to the first calendar).
    const std::set<std::string>* refusedBeside_ = nullptr;
    TimeZoneLimits::SharedZones sharedZones_;
    bool seriesCut_ = false;  // a rule of the series stopped at the cap of occurrences
};

std::string calendarTitle(icalcomponent* calendar, const std::string& origin) {
    for (icalproperty* property = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY); property != nullptr;
         property = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
        const char* name = icalproperty_get_x_name(property);
        if (name != nullptr && std::string_view(name) == "X-WR-CALNAME") {
            if (const char* value = icalproperty_get_x(property)) return cleanText(value);
        }
    }
    return cleanText(fs::path(origin).stem().string());
}

// The calendars of a parsed file: the root itself, or the calendars that
// libical gathers under one root when a file holds several.
std::vector<icalcomponent*> calendarsIn(icalcomponent* root) {
    if (icalcomponent_isa(root) == ICAL_VCALENDAR_COMPONENT) return {root};
    std::vector<icalcomponent*> calendars;
    if (icalcomponent_isa(root) == ICAL_XROOT_COMPONENT) {
        for (icalcomponent* child = icalcomponent_get_first_component(root, ICAL_VCALENDAR_COMPONENT); child != nullptr;
             child = icalcomponent_get_next_component(root, ICAL_VCALENDAR_COMPONENT))
            calendars.push_back(child);
    }
    return calendars;
}

}  // namespace

struct CalendarFetch::State {
    State(TimePoint start, TimePoint end, Log log) : span{start, end}, budget(span), log(std::move(log)) {}
    Span span;
    FetchBudget budget;
    Log log;
    std::vector<StoredEvent> events;
};

CalendarFetch::CalendarFetch(TimePoint start, TimePoint end, Log log)
    : state_(std::make_unique<State>(start, end, std::move(log))) {
    ::tzset();
}

CalendarFetch::~CalendarFetch() = default;

void CalendarFetch::read(std::string_view text, const std::string& origin,
                         const std::optional<std::string>& calendarName) {
    State& state = *state_;
    if (text.size() > kMaxTextBytes) {
        state.log(LogLevel::warning, "Skipped calendar " + origin + ": it is larger than " +
                                         std::to_string(kMaxTextBytes / (1024 * 1024)) + " MiB");
        return;
    }
    if (nestingDepth(text) > kMaxNesting) {
        state.log(LogLevel::warning, "Skipped calendar " + origin + ": its components nest too deeply");
        return;
    }
    // libical reads up to the first NUL: hand it a terminated copy.
    const std::string terminated(text);
    const OwnedComponent root(icalparser_parse_string(terminated.c_str()));
    const auto calendars = root ? calendarsIn(root.get()) : std::vector<icalcomponent*>{};
    if (calendars.empty()) {
        state.log(LogLevel::warning, "Skipped calendar " + origin + ": it holds no iCalendar data");
        return;
    }
    TimeZoneLimits::ZonesInText zonesInText;
    std::set<std::string> zonesNamed;
    for (icalcomponent* calendar : calendars)
        CalendarReader(calendar, calendarName ? cleanText(*calendarName) : calendarTitle(calendar, origin), origin,
                       state.span, state.log, state.budget, state.events)
            .read(zonesInText, zonesNamed);
}

std::vector<StoredEvent> CalendarFetch::takeEvents() {
    return std::exchange(state_->events, {});
}

}  // namespace platform
