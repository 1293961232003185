// Checks and trims of the time zones of calendar files: see TimeZoneLimits.h.
#include "platform/calendar/TimeZoneLimits.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "platform/calendar/RuleShape.h"
#include "platform/calendar/ZoneNames.h"

namespace platform {

namespace {

// libical expands a zone's changes up to this many years past the latest
// time converted in it, and at least past the current year.
constexpr int kExpansionYearsAhead = 5;

struct IteratorDeleter {
    void operator()(icalrecur_iterator* iterator) const noexcept { icalrecur_iterator_free(iterator); }
};

// The components directly inside `component`: of a zone, the parts that
// libical expands (those of other kinds it passes over).
std::vector<icalcomponent*> componentsIn(icalcomponent* component) {
    std::vector<icalcomponent*> children;
    for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child != nullptr;
         child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
        children.push_back(child);
    return children;
}

// The DTSTART that libical expands an observance from: of several, the last.
// (Its TZID, if any, is not looked up: libical expands the wall time as given.)
icalproperty* startOf(icalcomponent* observance) {
    const auto starts = propertiesOf(observance, ICAL_DTSTART_PROPERTY);
    return starts.empty() ? nullptr : starts.back();
}

// The zones inside `calendar`, in the order of the text. libical looks a
// TZID up in the zones directly inside the property's component and in each
// component above it, and a broken END line can leave a zone anywhere inside
// the calendar (inside an event, say), so every zone in it counts. What lies
// inside a zone is that zone's to answer for: libical expands none of it but
// its STANDARD and DAYLIGHT parts.
std::vector<icalcomponent*> zonesInside(icalcomponent* calendar) {
    std::vector<icalcomponent*> zones;
    std::vector<icalcomponent*> pending{calendar};
    while (!pending.empty()) {
        icalcomponent* component = pending.back();
        pending.pop_back();
        if (component != calendar && icalcomponent_isa(component) == ICAL_VTIMEZONE_COMPONENT) {
            zones.push_back(component);
            continue;
        }
        const auto children = componentsIn(component);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return zones;
}

// The zones directly inside each component above `calendar` (the root of a
// text that holds several calendars), which libical finds for its events too.
std::vector<icalcomponent*> zonesBeside(icalcomponent* calendar) {
    std::vector<icalcomponent*> zones;
    for (icalcomponent* above = icalcomponent_get_parent(calendar); above != nullptr;
         above = icalcomponent_get_parent(above))
        for (icalcomponent* child : componentsIn(above))
            if (icalcomponent_isa(child) == ICAL_VTIMEZONE_COMPONENT) zones.push_back(child);
    return zones;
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

const std::string kSpent = "the clock changes allowed for all time zones of this fetch are spent";

// What decides a zone's clock changes: the kind of each of its components
// and the starts, offsets, rules and dates of its observances.
std::string definitionOf(icalcomponent* zone) {
    std::string definition;
    for (icalcomponent* observance : componentsIn(zone)) {
        // libical has no name for a kind it does not know (a mistyped
        // BEGIN:DAYLIGHT, say): such a part goes in by its number.
        const icalcomponent_kind kind = icalcomponent_isa(observance);
        const char* name = icalcomponent_kind_to_string(kind);
        definition += name != nullptr ? std::string(name) : "#" + std::to_string(static_cast<int>(kind));
        definition += '\n';
        for (icalproperty_kind kind : {ICAL_DTSTART_PROPERTY, ICAL_TZOFFSETFROM_PROPERTY, ICAL_TZOFFSETTO_PROPERTY,
                                       ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY}) {
            for (icalproperty* property : propertiesOf(observance, kind)) {
                char* text = icalproperty_as_ical_string_r(property);
                if (text != nullptr) definition += text;
                std::free(text);
            }
        }
    }
    return definition;
}

// Definitions are told apart by their SHA-256, so that what a fetch keeps of
// the definitions it has seen stays small however large they are, and no
// definition can pass for another.
std::array<unsigned char, 32> digestOf(const std::string& definition) {
    std::array<unsigned char, 32> digest{};
    unsigned int size = 0;
    EVP_Digest(definition.data(), definition.size(), digest.data(), &size, EVP_sha256(), nullptr);
    return digest;
}

// A copy of the zone's definition under a TZID of its own, for libical to
// expand and convert with; nothing when libical cannot make a zone of it.
icaltimezone* sharedCopyOf(const std::vector<icalcomponent*>& observances) {
    icalcomponent* definition = icalcomponent_new(ICAL_VTIMEZONE_COMPONENT);
    icalcomponent_add_property(definition, icalproperty_new_tzid("Wrenly shared zone"));
    for (icalcomponent* observance : observances) {
        const icalcomponent_kind kind = icalcomponent_isa(observance);
        if (kind != ICAL_XSTANDARD_COMPONENT && kind != ICAL_XDAYLIGHT_COMPONENT) continue;
        icalcomponent* copy = icalcomponent_new(kind);
        for (icalproperty_kind property : {ICAL_DTSTART_PROPERTY, ICAL_TZOFFSETFROM_PROPERTY, ICAL_TZOFFSETTO_PROPERTY,
                                           ICAL_RRULE_PROPERTY, ICAL_RDATE_PROPERTY})
            for (icalproperty* value : propertiesOf(observance, property))
                icalcomponent_add_property(copy, icalproperty_new_clone(value));
        icalcomponent_add_component(definition, copy);
    }
    icaltimezone* zone = icaltimezone_new();
    if (zone == nullptr) {
        icalcomponent_free(definition);
        return nullptr;
    }
    // The zone owns its component from here on.
    if (icaltimezone_set_component(zone, definition) == 0) {
        icalcomponent_free(definition);
        icaltimezone_free(zone, 1);
        return nullptr;
    }
    return zone;
}

// The zone that a zone given by name alone stands for: its TZID's, else its
// X-LIC-LOCATION's, else the zone of its TZID as a Windows name; null when
// the system knows none of them.
icaltimezone* zoneNamedBy(icalcomponent* zone) {
    icalproperty* tzid = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
    const char* name = tzid ? icalproperty_get_tzid(tzid) : nullptr;
    if (icaltimezone* known = systemZoneNamed(name)) return known;
    for (icalproperty* property = icalcomponent_get_first_property(zone, ICAL_X_PROPERTY); property != nullptr;
         property = icalcomponent_get_next_property(zone, ICAL_X_PROPERTY)) {
        const char* key = icalproperty_get_x_name(property);
        if (key == nullptr || std::string_view(key) != "X-LIC-LOCATION") continue;
        if (icaltimezone* known = systemZoneNamed(icalproperty_get_x(property))) return known;
    }
    if (name == nullptr) return nullptr;
    const std::string windowsZone = systemZoneOfWindowsName(name);
    return windowsZone.empty() ? nullptr : systemZoneNamed(windowsZone.c_str());
}

const char* tzidOf(icalcomponent* zone) {
    icalproperty* tzid = icalcomponent_get_first_property(zone, ICAL_TZID_PROPERTY);
    return tzid ? icalproperty_get_tzid(tzid) : nullptr;
}

}  // namespace

TimeZoneLimits::TimeZoneLimits(int firstYear, int lastYear)
    : firstYear_(firstYear), expansionEndYear_(std::max(lastYear, currentYear()) + kExpansionYearsAhead) {}

TimeZoneLimits::~TimeZoneLimits() = default;

void TimeZoneLimits::ZoneDeleter::operator()(icaltimezone* zone) const noexcept {
    icaltimezone_free(zone, 1);
}

std::optional<icaltimezone*> TimeZoneLimits::SharedZones::standInFor(const icaltimezone* zone) const {
    if (const auto own = own_.find(zone); own != own_.end()) return own->second;
    if (beside_)
        if (const auto beside = beside_->find(zone); beside != beside_->end()) return beside->second;
    return std::nullopt;
}

TimeZoneLimits::SharedZones TimeZoneLimits::apply(icalcomponent* calendar, ZonesInText& zonesInText,
                                                  const Refusal& refuse) {
    std::vector<icalcomponent*> dropped;
    std::vector<std::pair<icalcomponent*, icaltimezone*>> kept;
    std::vector<icalcomponent*> byNameAlone;
    // The zones beside are judged with the first calendar's own, and only then.
    std::vector<icalcomponent*> zones = zonesInside(calendar);
    const std::size_t inside = zones.size();
    const bool firstCalendar = !zonesInText.beside;
    if (firstCalendar) {
        zonesInText.beside = zonesBeside(calendar);
        zones.insert(zones.end(), zonesInText.beside->begin(), zonesInText.beside->end());
    }
    ZonesInText::Kept& keptBeside = zonesInText.keptBeside;
    for (std::size_t i = 0; i < zones.size(); ++i) {
        icalcomponent* zone = zones[i];
        const bool besideCalendar = i >= inside;
        const std::string* why = nullptr;
        std::string tooMany;
        if (++zonesInText.count > kMaxZonesPerFile) {
            tooMany = "the file holds more than " + std::to_string(kMaxZonesPerFile) + " time zones";
            why = &tooMany;
        } else if (componentsIn(zone).empty()) {
            (besideCalendar ? keptBeside.byNameAlone : byNameAlone).push_back(zone);
        } else {
            auto [known, fresh] = definitions_.try_emplace(digestOf(definitionOf(zone)));
            if (fresh) known->second = judge(zone);
            if (known->second.why)
                why = &*known->second.why;
            else
                (besideCalendar ? keptBeside.defined : kept).emplace_back(zone, known->second.zone.get());
        }
        if (why == nullptr) continue;
        refuse(tzidOf(zone), *why);
        if (besideCalendar && tzidOf(zone) != nullptr) zonesInText.refusedBeside.insert(tzidOf(zone));
        dropped.push_back(zone);
    }
    // A zone that the file also defines in full is read by that definition,
    // whichever of the two libical would find first.
    std::set<std::string> defined;
    for (const auto& [component, copy] : kept)
        if (const char* name = tzidOf(component)) defined.insert(name);
    if (firstCalendar)
        for (const auto& [component, copy] : keptBeside.defined)
            if (const char* name = tzidOf(component)) keptBeside.definedNames.insert(name);
    const auto definedInFull = [&](icalcomponent* zone) {
        const char* name = tzidOf(zone);
        return name != nullptr && (defined.contains(name) || keptBeside.definedNames.contains(name));
    };
    std::erase_if(byNameAlone, [&](icalcomponent* zone) {
        if (!definedInFull(zone)) return false;
        dropped.push_back(zone);
        return true;
    });
    // The later calendars' own definitions may still hide a zone named beside.
    if (firstCalendar || !defined.empty()) {
        const std::size_t before = dropped.size();
        std::erase_if(keptBeside.byNameAlone, [&](icalcomponent* zone) {
            if (!definedInFull(zone)) return false;
            dropped.push_back(zone);
            return true;
        });
        if (dropped.size() != before) keptBeside.standIns.reset();
    }
    if (!dropped.empty()) {
        std::vector<icalcomponent*> gone = dropped;
        std::sort(gone.begin(), gone.end());
        std::erase_if(*zonesInText.beside,
                      [&](icalcomponent* zone) { return std::binary_search(gone.begin(), gone.end(), zone); });
    }
    for (icalcomponent* zone : dropped) {
        icalcomponent_remove_component(icalcomponent_get_parent(zone), zone);
        icalcomponent_free(zone);
    }
    // libical resolves a TZID to one of the calendar's zones; the copy of
    // that zone's definition, or the zone its name stands for, stands in for it.
    const auto standIn = [](StandIns& standIns, icalcomponent* component, icaltimezone* zone) {
        const char* name = tzidOf(component);
        if (name == nullptr) return;
        const icaltimezone* resolved = icalcomponent_get_timezone(icalcomponent_get_parent(component), name);
        if (resolved != nullptr && icaltimezone_get_component(const_cast<icaltimezone*>(resolved)) == component)
            standIns.emplace(resolved, zone);
    };
    SharedZones shared;
    for (const auto& [component, copy] : kept) standIn(shared.own_, component, copy);
    for (icalcomponent* component : byNameAlone) standIn(shared.own_, component, zoneNamedBy(component));
    if (!keptBeside.standIns) {
        auto standIns = std::make_shared<StandIns>();
        for (const auto& [component, copy] : keptBeside.defined) standIn(*standIns, component, copy);
        for (icalcomponent* component : keptBeside.byNameAlone) standIn(*standIns, component, zoneNamedBy(component));
        keptBeside.standIns = std::move(standIns);
    }
    shared.beside_ = keptBeside.standIns;
    return shared;
}

TimeZoneLimits::Verdict TimeZoneLimits::judge(icalcomponent* zone) {
    const auto refused = [](std::string why) { return Verdict{std::move(why), nullptr}; };
    const auto observances = componentsIn(zone);
    // libical would read a zone without either as UTC, putting its events at
    // a time the file never gave. (A zone without any part is read by its
    // name instead, before it is judged.)
    const bool offsetGiven = std::any_of(observances.begin(), observances.end(), [](icalcomponent* observance) {
        const icalcomponent_kind kind = icalcomponent_isa(observance);
        return kind == ICAL_XSTANDARD_COMPONENT || kind == ICAL_XDAYLIGHT_COMPONENT;
    });
    if (!offsetGiven) return refused("it gives no standard or daylight time");
    if (observances.size() > static_cast<std::size_t>(kMaxObservancesPerZone))
        return refused("it has more than " + std::to_string(kMaxObservancesPerZone) + " observances");
    const std::string tooManyChanges =
        "it would expand into more than " + std::to_string(kMaxChangesPerZone) + " clock changes";
    // Each observance changes the clock at its start, at each date and at
    // least once for each rule: a zone beyond the cap by these alone is
    // refused before any rule is followed.
    std::int64_t fewestChanges = 0;
    for (icalcomponent* observance : observances) {
        const auto dates = propertiesOf(observance, ICAL_RDATE_PROPERTY).size();
        if (dates > static_cast<std::size_t>(kMaxDatesPerObservance))
            return refused("its clock change lists more than " + std::to_string(kMaxDatesPerObservance) + " dates");
        fewestChanges += 1 + static_cast<std::int64_t>(dates + propertiesOf(observance, ICAL_RRULE_PROPERTY).size());
    }
    if (fewestChanges > kMaxChangesPerZone) return refused(tooManyChanges);
    std::int64_t work = 0;
    for (icalcomponent* observance : observances) {
        icalproperty* startProperty = startOf(observance);
        const icaltimetype start = startProperty ? icalproperty_get_dtstart(startProperty) : icaltime_null_time();
        for (icalproperty* rule : propertiesOf(observance, ICAL_RRULE_PROPERTY)) {
            if (auto why = refusedRule(icalproperty_get_rrule(rule), start, work)) {
                chargeRefused(work);
                return refused(std::move(*why));
            }
        }
    }
    std::int64_t changes = 0;
    for (icalcomponent* observance : observances) changes += changesOf(observance);
    if (changes > kMaxChangesPerZone) {
        chargeRefused(work);
        return refused(tooManyChanges);
    }
    if (!charge(work + changes)) {
        chargeRefused(work);
        return refused(kSpent);
    }
    std::unique_ptr<icaltimezone, ZoneDeleter> copy(sharedCopyOf(observances));
    if (!copy) return refused("libical cannot read it");
    return Verdict{std::nullopt, std::move(copy)};
}

std::optional<std::string> TimeZoneLimits::refusedRule(const icalrecurrencetype& rule, const icaltimetype& start,
                                                       std::int64_t& work) {
    icalrecurrencetype copy = rule;
    char* text = icalrecurrencetype_as_string_r(&copy);
    std::string key = text ? text : "";
    std::free(text);
    char day[24];
    std::snprintf(day, sizeof day, " %02d%02dT%02d%02d%02d %d", start.month, start.day, start.hour, start.minute,
                  start.second, start.is_date);
    key += day;
    if (const auto known = ruleVerdicts_.find(key); known != ruleVerdicts_.end()) return known->second;
    if (work >= affordable()) return kSpent;
    int steps = 0;
    auto verdict = refusedClockChangeRule(rule, start, steps);
    work += steps;
    ruleVerdicts_.emplace(std::move(key), verdict);
    return verdict;
}

std::int64_t TimeZoneLimits::affordable() const {
    return std::max(restLeft_, std::min(reserveLeft_, kMaxOrdinaryZoneWork));
}

bool TimeZoneLimits::charge(std::int64_t work) {
    if (work <= kMaxOrdinaryZoneWork && work <= reserveLeft_) {
        reserveLeft_ -= work;
        return true;
    }
    if (work <= restLeft_) {
        restLeft_ -= work;
        return true;
    }
    return false;
}

void TimeZoneLimits::chargeRefused(std::int64_t work) {
    if (!charge(work)) restLeft_ = std::max<std::int64_t>(0, restLeft_ - work);
}

std::int64_t TimeZoneLimits::changesOf(icalcomponent* observance) {
    // The start itself, and each listed date.
    std::int64_t changes = 1 + static_cast<std::int64_t>(propertiesOf(observance, ICAL_RDATE_PROPERTY).size());
    const auto rules = propertiesOf(observance, ICAL_RRULE_PROPERTY);
    icalproperty* startProperty = startOf(observance);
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
