// Reading iCalendar files with libical. Each query parses the files again; the
// calendar service asks once per granted access, so nothing is cached here.
#include "platform/calendar/IcalEventStore.h"

#include <libical/ical.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "platform/foundation/Paths.h"

namespace platform {

namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// A rule that cannot be started at the span (one with COUNT, or one that
// repeats more often than daily, where libical's jump loses the rule's phase)
// is walked from its first occurrence. This bounds that walk: a daily series
// of more than fifty years, or an absurd rule, stops here.
constexpr int kMaxRuleSteps = 20'000;

// Real calendars nest three deep (calendar, event, alarm). libical frees a
// component tree recursively, so a file nested a few hundred thousand levels
// deep would overflow the stack; such a file is refused before parsing.
constexpr int kMaxNesting = 64;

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

bool overlaps(TimePoint start, TimePoint end, const Span& span) {
    if (start >= span.end) return false;
    // An event without length counts where it stands.
    if (end <= start) return start >= span.start;
    return end > span.start;
}

bool isReadableFile(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    std::ifstream file(path, std::ios::binary);
    return file.good();
}

bool isReadableFolder(const fs::path& path) {
    std::error_code error;
    if (!fs::is_directory(path, error)) return false;
    fs::directory_iterator listing(path, error);
    return !error;
}

std::optional<std::string> readFile(const fs::path& path) {
    if (!isReadableFile(path)) return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return std::move(text).str();
}

// The .ics files of a source in a fixed order; a file source stands for itself.
std::vector<fs::path> calendarFiles(const fs::path& source) {
    std::error_code error;
    if (!fs::is_directory(source, error)) return {source};
    std::vector<fs::path> files;
    fs::recursive_directory_iterator walk(source, fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code kindError;
        if (walk->path().extension() == ".ics" && walk->is_regular_file(kindError)) files.push_back(walk->path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool startsWithIgnoringCase(std::string_view text, std::size_t from, std::string_view prefix) {
    if (text.size() - from < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[from + i])) != prefix[i]) return false;
    return true;
}

// The deepest BEGIN/END nesting of the content lines (folded continuation
// lines start with a blank, so they never count).
int nestingDepth(std::string_view text) {
    int depth = 0;
    int deepest = 0;
    for (std::size_t line = 0; line < text.size();) {
        if (startsWithIgnoringCase(text, line, "BEGIN:")) {
            deepest = std::max(deepest, ++depth);
        } else if (startsWithIgnoringCase(text, line, "END:")) {
            depth = std::max(0, depth - 1);
        }
        const auto next = text.find('\n', line);
        if (next == std::string_view::npos) break;
        line = next + 1;
    }
    return deepest;
}

std::optional<std::string> text(const char* value) {
    if (value == nullptr) return std::nullopt;
    return std::string(value);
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
    return system_clock::from_time_t(seconds);
}

std::optional<TimePoint> pointInTime(const icaltimetype& time) {
    if (icaltime_is_null_time(time) || !icaltime_is_valid_time(time)) return std::nullopt;
    if (time.is_date || time.zone == nullptr) return localWallTime(time);
    return system_clock::from_time_t(icaltime_as_timet_with_zone(time, time.zone));
}

// The wall time that `point` shows in `zone` (the local zone for floating times).
icaltimetype wallTimeIn(TimePoint point, const icaltimezone* zone, bool isDate) {
    const std::time_t seconds = system_clock::to_time_t(point);
    if (zone != nullptr) return icaltime_from_timet_with_zone(seconds, isDate, zone);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    icaltimetype wall = icaltime_null_time();
    wall.year = local.tm_year + 1900;
    wall.month = local.tm_mon + 1;
    wall.day = local.tm_mday;
    if (!isDate) {
        wall.hour = local.tm_hour;
        wall.minute = local.tm_min;
        wall.second = local.tm_sec;
    }
    wall.is_date = isDate ? 1 : 0;
    return wall;
}

// The occurrence part of an identifier: the recurrence id in UTC, or the date
// of a date-only occurrence.
std::string recurrenceKey(const icaltimetype& wall, TimePoint start) {
    char buffer[32];
    if (wall.is_date) {
        std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", wall.year, wall.month, wall.day);
    } else {
        const std::time_t seconds = system_clock::to_time_t(start);
        std::tm utc{};
        ::gmtime_r(&seconds, &utc);
        std::strftime(buffer, sizeof buffer, "%Y%m%dT%H%M%SZ", &utc);
    }
    return buffer;
}

class CalendarReader {
public:
    CalendarReader(icalcomponent* calendar, std::string title, const fs::path& file, const Span& span,
                   const IcalEventStore::Log& log, std::vector<StoredEvent>& events)
        : calendar_(calendar), title_(std::move(title)), file_(file), span_(span), log_(log), events_(events) {}

    void read() {
        // Occurrences that an override of their own replaces, by UID.
        std::map<std::string, std::vector<TimePoint>> overridden;
        forEachEvent([&](icalcomponent* event) {
            icalproperty* recurrenceId = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
            const char* uid = icalcomponent_get_uid(event);
            if (recurrenceId == nullptr || uid == nullptr) return;
            if (auto replaced = pointInTime(recurrenceIdOf(recurrenceId))) overridden[uid].push_back(*replaced);
        });
        forEachEvent([&](icalcomponent* event) {
            if (icalproperty* recurrenceId = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY))
                addOverride(event, recurrenceId);
            else if (isRecurring(event))
                expandSeries(event, overridden[text(icalcomponent_get_uid(event)).value_or("")]);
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
    };

    struct Occurrence {
        icaltimetype wall;
        TimePoint start;
        TimePoint end;
    };

    template <typename Visit>
    void forEachEvent(Visit visit) {
        for (icalcomponent* event = icalcomponent_get_first_component(calendar_, ICAL_VEVENT_COMPONENT);
             event != nullptr; event = icalcomponent_get_next_component(calendar_, ICAL_VEVENT_COMPONENT))
            visit(event);
    }

    static bool isRecurring(icalcomponent* event) {
        return icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) != nullptr ||
               icalcomponent_get_first_property(event, ICAL_RDATE_PROPERTY) != nullptr;
    }

    void warn(const std::string& message) const {
        if (log_) log_(LogLevel::warning, message);
    }

    // libical resolves TZID for DTSTART and DTEND; the other date properties
    // get their zone here, from the file's VTIMEZONE or the system's zones.
    icaltimetype withPropertyZone(icaltimetype time, icalproperty* property) const {
        if (time.is_date || time.zone != nullptr) return time;
        icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
        if (tzid == nullptr || icalparameter_get_tzid(tzid) == nullptr) return time;
        const char* name = icalparameter_get_tzid(tzid);
        icaltimezone* zone = icalcomponent_get_timezone(calendar_, name);
        if (zone == nullptr) zone = icaltimezone_get_builtin_timezone(name);
        if (zone != nullptr) time.zone = zone;
        return time;
    }

    icaltimetype recurrenceIdOf(icalproperty* property) const {
        return withPropertyZone(icalproperty_get_recurrenceid(property), property);
    }

    std::optional<Bounds> boundsOf(icalcomponent* event) const {
        const icaltimetype start = icalcomponent_get_dtstart(event);
        const auto startPoint = pointInTime(start);
        if (!startPoint) {
            warn("Skipped an event without a start in " + file_.string());
            return std::nullopt;
        }
        // libical answers DTEND, else DTSTART + DURATION, else the standard's
        // default length (a day for a date, nothing for a time).
        const icaltimetype end = icalcomponent_get_dtend(event);
        const auto endPoint = pointInTime(end);
        if (!endPoint) {
            warn("Skipped an event without an end in " + file_.string());
            return std::nullopt;
        }
        return Bounds{start, end, *startPoint, *endPoint};
    }

    StoredEvent describe(icalcomponent* event) const {
        StoredEvent stored;
        stored.title = text(icalcomponent_get_summary(event));
        stored.notes = text(icalcomponent_get_description(event));
        stored.location = text(icalcomponent_get_location(event));
        if (icalproperty* url = icalcomponent_get_first_property(event, ICAL_URL_PROPERTY))
            stored.url = text(icalproperty_get_url(url));
        for (icalproperty* attendee = icalcomponent_get_first_property(event, ICAL_ATTENDEE_PROPERTY);
             attendee != nullptr; attendee = icalcomponent_get_next_property(event, ICAL_ATTENDEE_PROPERTY)) {
            EventAttendee person;
            person.url = text(icalproperty_get_attendee(attendee)).value_or("");
            if (icalparameter* name = icalproperty_get_first_parameter(attendee, ICAL_CN_PARAMETER))
                person.name = text(icalparameter_get_cn(name));
            stored.attendees.push_back(std::move(person));
        }
        stored.calendarTitle = title_;
        return stored;
    }

    void emit(icalcomponent* event, std::optional<std::string> identifier, TimePoint start, TimePoint end,
              bool isAllDay) {
        StoredEvent stored = describe(event);
        stored.identifier = std::move(identifier);
        stored.startDate = start;
        stored.endDate = end;
        stored.isAllDay = isAllDay;
        events_.push_back(std::move(stored));
    }

    void addSingle(icalcomponent* event) {
        const auto bounds = boundsOf(event);
        if (!bounds || !overlaps(bounds->startPoint, bounds->endPoint, span_)) return;
        emit(event, text(icalcomponent_get_uid(event)), bounds->startPoint, bounds->endPoint, bounds->start.is_date);
    }

    void addOverride(icalcomponent* event, icalproperty* recurrenceIdProperty) {
        const auto bounds = boundsOf(event);
        if (!bounds || !overlaps(bounds->startPoint, bounds->endPoint, span_)) return;
        auto identifier = text(icalcomponent_get_uid(event));
        const icaltimetype recurrenceId = recurrenceIdOf(recurrenceIdProperty);
        if (identifier) {
            if (auto replaced = pointInTime(recurrenceId)) *identifier += "#" + recurrenceKey(recurrenceId, *replaced);
        }
        emit(event, std::move(identifier), bounds->startPoint, bounds->endPoint, bounds->start.is_date);
    }

    void expandSeries(icalcomponent* master, const std::vector<TimePoint>& overridden) {
        const auto bounds = boundsOf(master);
        if (!bounds) return;
        std::vector<Occurrence> occurrences;
        // The standard counts DTSTART as the first occurrence whether or not the rule yields it.
        addOccurrence(occurrences, *bounds, bounds->start, bounds->endPoint);
        for (icalproperty* rule = icalcomponent_get_first_property(master, ICAL_RRULE_PROPERTY); rule != nullptr;
             rule = icalcomponent_get_next_property(master, ICAL_RRULE_PROPERTY))
            followRule(occurrences, *bounds, icalproperty_get_rrule(rule));
        for (icalproperty* date = icalcomponent_get_first_property(master, ICAL_RDATE_PROPERTY); date != nullptr;
             date = icalcomponent_get_next_property(master, ICAL_RDATE_PROPERTY))
            addExtraDate(occurrences, *bounds, date);

        std::stable_sort(occurrences.begin(), occurrences.end(),
                         [](const Occurrence& a, const Occurrence& b) { return a.start < b.start; });
        occurrences.erase(std::unique(occurrences.begin(), occurrences.end(),
                                      [](const Occurrence& a, const Occurrence& b) { return a.start == b.start; }),
                          occurrences.end());
        std::erase_if(occurrences, [&](const Occurrence& occurrence) {
            return std::find(overridden.begin(), overridden.end(), occurrence.start) != overridden.end() ||
                   isExcluded(master, *bounds, occurrence);
        });

        const auto uid = text(icalcomponent_get_uid(master));
        for (const auto& occurrence : occurrences) {
            std::optional<std::string> identifier;
            if (uid) identifier = *uid + "#" + recurrenceKey(occurrence.wall, occurrence.start);
            emit(master, std::move(identifier), occurrence.start, occurrence.end, bounds->start.is_date);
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
            if (sameZone) end = pointInTime(icaltime_add(wall, icaltime_subtract(series.end, series.start)));
            if (!end) end = *start + (series.endPoint - series.startPoint);
        }
        if (overlaps(*start, *end, span_)) occurrences.push_back(Occurrence{wall, *start, *end});
    }

    void followRule(std::vector<Occurrence>& occurrences, const Bounds& series, const icalrecurrencetype& rule) {
        OwnedIterator iterator(icalrecur_iterator_new(rule, series.start));
        if (!iterator) {
            warn("Skipped a recurrence rule that cannot be followed in " + file_.string());
            return;
        }
        if (rule.count == 0 && rule.freq >= ICAL_DAILY_RECURRENCE && rule.freq <= ICAL_YEARLY_RECURRENCE) {
            // An occurrence that starts one event length before the span still reaches into it.
            const auto length = std::max(series.endPoint - series.startPoint, TimePoint::duration::zero());
            const icaltimetype from = wallTimeIn(span_.start - length, series.start.zone, series.start.is_date);
            if (icaltime_compare(from, series.start) > 0) icalrecur_iterator_set_start(iterator.get(), from);
        }
        for (int steps = 0;; ++steps) {
            icaltimetype next = icalrecur_iterator_next(iterator.get());
            if (icaltime_is_null_time(next)) return;
            if (steps == kMaxRuleSteps) {
                warn("Stopped a recurrence rule after " + std::to_string(kMaxRuleSteps) + " occurrences in " +
                     file_.string());
                return;
            }
            next.zone = series.start.zone;
            const auto start = pointInTime(next);
            if (start && *start >= span_.end) return;
            addOccurrence(occurrences, series, next, std::nullopt);
        }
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
            end = *startPoint + std::chrono::seconds(icaldurationtype_as_int(date.period.duration));
        }
        if (!end) return;
        addOccurrence(occurrences, series, start, end);
    }

    bool isExcluded(icalcomponent* master, const Bounds& series, const Occurrence& occurrence) const {
        for (icalproperty* property = icalcomponent_get_first_property(master, ICAL_EXDATE_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(master, ICAL_EXDATE_PROPERTY)) {
            const icaltimetype excluded = withPropertyZone(icalproperty_get_exdate(property), property);
            if (excluded.is_date && !series.start.is_date) {
                // A date excludes the occurrence on that day.
                if (excluded.year == occurrence.wall.year && excluded.month == occurrence.wall.month &&
                    excluded.day == occurrence.wall.day)
                    return true;
            } else if (pointInTime(excluded) == occurrence.start) {
                return true;
            }
        }
        return false;
    }

    icalcomponent* calendar_;
    std::string title_;
    const fs::path& file_;
    const Span& span_;
    const IcalEventStore::Log& log_;
    std::vector<StoredEvent>& events_;
};

std::string calendarTitle(icalcomponent* calendar, const fs::path& file) {
    for (icalproperty* property = icalcomponent_get_first_property(calendar, ICAL_X_PROPERTY); property != nullptr;
         property = icalcomponent_get_next_property(calendar, ICAL_X_PROPERTY)) {
        const char* name = icalproperty_get_x_name(property);
        if (name != nullptr && std::string_view(name) == "X-WR-CALNAME") {
            if (const char* value = icalproperty_get_x(property)) return value;
        }
    }
    return file.stem().string();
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

void defaultLog(LogLevel level, const std::string& message) {
    systemLog("ai.getwrenly.wrenly", "Calendar", level, message);
}

}  // namespace

IcalEventStore::IcalEventStore(std::vector<std::filesystem::path> sources, Log log)
    : sources_(std::move(sources)), log_(log ? std::move(log) : Log(defaultLog)) {}

bool IcalEventStore::requestFullAccessToEvents() {
    return authorizationStatus() == EventAuthorizationStatus::fullAccess;
}

EventAuthorizationStatus IcalEventStore::authorizationStatus() const {
    for (const auto& source : sources_)
        if (isReadableFile(source) || isReadableFolder(source)) return EventAuthorizationStatus::fullAccess;
    return EventAuthorizationStatus::denied;
}

std::vector<StoredEvent> IcalEventStore::events(TimePoint start, TimePoint end) const {
    ::tzset();
    const Span span{start, end};
    std::vector<StoredEvent> events;
    for (const auto& source : sources_) {
        for (const auto& file : calendarFiles(source)) {
            const auto contents = readFile(file);
            if (!contents) {
                log_(LogLevel::warning, "Skipped calendar file " + file.string() + ": it cannot be read");
                continue;
            }
            if (nestingDepth(*contents) > kMaxNesting) {
                log_(LogLevel::warning, "Skipped calendar file " + file.string() + ": its components nest too deeply");
                continue;
            }
            const OwnedComponent root(icalparser_parse_string(contents->c_str()));
            const auto calendars = root ? calendarsIn(root.get()) : std::vector<icalcomponent*>{};
            if (calendars.empty()) {
                log_(LogLevel::warning, "Skipped calendar file " + file.string() + ": it holds no iCalendar data");
                continue;
            }
            for (icalcomponent* calendar : calendars)
                CalendarReader(calendar, calendarTitle(calendar, file), file, span, log_, events).read();
        }
    }
    return events;
}

std::vector<std::filesystem::path> defaultCalendarSources() {
    return {applicationSupportDirectory() / "evolution" / "calendar"};
}

}  // namespace platform
