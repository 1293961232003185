// Checks and trims of the time zones of calendar files: see TimeZoneLimits.h.
#include "platform/calendar/TimeZoneLimits.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/calendar/RuleShape.h"

namespace platform {

namespace {

// libical expands a zone's changes up to this many years past the latest
// time converted in it, and at least past the current year.
constexpr int kExpansionYearsAhead = 5;

struct IteratorDeleter {
    void operator()(icalrecur_iterator* iterator) const noexcept { icalrecur_iterator_free(iterator); }
};

std::vector<icalcomponent*> observancesOf(icalcomponent* zone) {
    std::vector<icalcomponent*> observances;
    for (icalcomponent* observance = icalcomponent_get_first_component(zone, ICAL_ANY_COMPONENT); observance != nullptr;
         observance = icalcomponent_get_next_component(zone, ICAL_ANY_COMPONENT))
        observances.push_back(observance);
    return observances;
}

int currentYear() {
    using namespace std::chrono;
    return static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
}

// The first change of `rule`, started at `start`, on or after 1 January of
// `year`; nothing when the rule ends before.
std::optional<icaltimetype> firstChangeFrom(const icalrecurrencetype& rule, const icaltimetype& start, int year) {
    std::unique_ptr<icalrecur_iterator, IteratorDeleter> iterator(icalrecur_iterator_new(rule, start));
    if (!iterator) return std::nullopt;
    icaltimetype from = icaltime_null_time();
    from.year = year;
    from.month = 1;
    from.day = 1;
    // libical keeps the phase of a rule without COUNT when it jumps ahead.
    if (!icalrecur_iterator_set_start(iterator.get(), from)) return std::nullopt;
    const icaltimetype change = icalrecur_iterator_next(iterator.get());
    if (icaltime_is_null_time(change)) return std::nullopt;
    return change;
}

}  // namespace

TimeZoneLimits::TimeZoneLimits(int firstYear, int lastYear)
    : firstYear_(firstYear), expansionEndYear_(std::max(lastYear, currentYear()) + kExpansionYearsAhead) {}

void TimeZoneLimits::apply(icalcomponent* calendar, int& zonesInFile, const Refusal& refuse) {
    std::vector<icalcomponent*> dropped;
    for (icalcomponent* zone = icalcomponent_get_first_component(calendar, ICAL_VTIMEZONE_COMPONENT); zone != nullptr;
         zone = icalcomponent_get_next_component(calendar, ICAL_VTIMEZONE_COMPONENT)) {
        std::optional<std::string> why;
        if (++zonesInFile > kMaxZonesPerFile)
            why = "the file holds more than " + std::to_string(kMaxZonesPerFile) + " time zones";
        else
            why = refusedZone(zone);
        if (!why) continue;
        icalproperty* tzid = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
        refuse(tzid ? icalproperty_get_tzid(tzid) : nullptr, *why);
        dropped.push_back(zone);
    }
    for (icalcomponent* zone : dropped) {
        icalcomponent_remove_component(calendar, zone);
        icalcomponent_free(zone);
    }
}

std::optional<std::string> TimeZoneLimits::refusedZone(icalcomponent* zone) {
    const auto observances = observancesOf(zone);
    if (observances.size() > static_cast<std::size_t>(kMaxObservancesPerZone))
        return "it has more than " + std::to_string(kMaxObservancesPerZone) + " observances";
    for (icalcomponent* observance : observances) {
        if (propertiesOf(observance, ICAL_RDATE_PROPERTY).size() > static_cast<std::size_t>(kMaxDatesPerObservance))
            return "its clock change lists more than " + std::to_string(kMaxDatesPerObservance) + " dates";
        const icaltimetype start = icalcomponent_get_dtstart(observance);
        for (icalproperty* rule : propertiesOf(observance, ICAL_RRULE_PROPERTY))
            if (auto why = refusedRule(icalproperty_get_rrule(rule), start)) return why;
    }
    std::int64_t changes = 0;
    for (icalcomponent* observance : observances) changes += changesOf(observance);
    if (changes > kMaxChangesPerZone)
        return "it would expand into more than " + std::to_string(kMaxChangesPerZone) + " clock changes";
    if (changes > changesLeft_) return "the clock changes allowed for all time zones of this fetch are spent";
    changesLeft_ -= changes;
    return std::nullopt;
}

std::optional<std::string> TimeZoneLimits::refusedRule(const icalrecurrencetype& rule, const icaltimetype& start) {
    icalrecurrencetype copy = rule;
    char* text = icalrecurrencetype_as_string_r(&copy);
    std::string key = text ? text : "";
    std::free(text);
    char day[24];
    std::snprintf(day, sizeof day, " %02d%02dT%02d%02d%02d %d", start.month, start.day, start.hour, start.minute,
                  start.second, start.is_date);
    key += day;
    if (const auto known = ruleVerdicts_.find(key); known != ruleVerdicts_.end()) return known->second;
    if (changesLeft_ <= 0) return "the clock changes allowed for all time zones of this fetch are spent";
    int steps = 0;
    auto verdict = refusedClockChangeRule(rule, start, steps);
    changesLeft_ -= steps;
    ruleVerdicts_.emplace(std::move(key), verdict);
    return verdict;
}

std::int64_t TimeZoneLimits::changesOf(icalcomponent* observance) {
    // The start itself, and each listed date.
    std::int64_t changes = 1 + static_cast<std::int64_t>(propertiesOf(observance, ICAL_RDATE_PROPERTY).size());
    const auto rules = propertiesOf(observance, ICAL_RRULE_PROPERTY);
    icalproperty* startProperty = icalcomponent_get_first_property(observance, ICAL_DTSTART_PROPERTY);
    if (startProperty == nullptr) return changes;
    icaltimetype start = icalproperty_get_dtstart(startProperty);
    if (rules.size() == 1) {
        const icalrecurrencetype rule = icalproperty_get_rrule(rules.front());
        if (rule.count == 0 && start.year < firstYear_) {
            if (const auto moved = firstChangeFrom(rule, start, firstYear_)) {
                icalproperty_set_dtstart(startProperty, *moved);
                start = *moved;
            }
        }
    }
    for (icalproperty* property : rules) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        int lastYear = expansionEndYear_;
        if (!icaltime_is_null_time(rule.until)) lastYear = std::min(lastYear, rule.until.year);
        const std::int64_t years = std::max(0, lastYear - start.year + 1);
        std::int64_t ruleChanges = years / std::max<std::int64_t>(1, rule.interval) + 1;
        if (rule.count > 0) ruleChanges = std::min<std::int64_t>(ruleChanges, rule.count);
        changes += ruleChanges;
    }
    return changes;
}

}  // namespace platform
