// Zone names of calendar files and the system's zones: see ZoneNames.h.
#include "platform/calendar/ZoneNames.h"

#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace platform {

namespace {

constexpr std::string_view kLibicalPrefix = "/freeassociation.sourceforge.net/";
// Another calendar server's TZIDs carry the version of its zone data before
// the zone's name, such as "/citadel.org/20190914_1/Europe/Berlin".
constexpr std::string_view kVersionedPrefix = "/citadel.org/";

// Whether a name, opened under the zone folder, could lead out of it (or into
// a FIFO elsewhere).
bool isPlainZonePath(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.back() == '/') return false;
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
               c == '-' || c == '+';
    });
    return plain && name.find("//") == std::string_view::npos;
}

}  // namespace

icaltimezone* zoneBlockFor(icalcomponent* component, const char* name) {
    for (icalcomponent* holder = component; holder != nullptr; holder = icalcomponent_get_parent(holder))
        if (icaltimezone* zone = icalcomponent_get_timezone(holder, name)) return zone;
    return nullptr;
}

bool staysInZoneFolder(std::string_view tzid) {
    // libical takes the zone's name from after the prefix (and the version),
    // so all past the prefix is held to the names that stay in the folder.
    for (std::string_view prefix : {kLibicalPrefix, kVersionedPrefix}) {
        if (tzid.starts_with(prefix)) {
            tzid.remove_prefix(prefix.size());
            break;
        }
    }
    return isPlainZonePath(tzid);
}

icaltimezone* systemZoneNamed(const char* tzid) {
    if (tzid == nullptr || !staysInZoneFolder(tzid)) return nullptr;
    // How libical reads a zone that the file names without a block.
    if (icaltimezone* zone = icaltimezone_get_builtin_timezone_from_tzid(tzid)) return zone;
    std::string_view name(tzid);
    if (name.starts_with(kLibicalPrefix)) name.remove_prefix(kLibicalPrefix.size());
    if (name.starts_with('/')) return nullptr;
    return icaltimezone_get_builtin_timezone(std::string(name).c_str());
}

std::string systemZoneOfWindowsName(std::string_view name) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString zone;
    // The region "001" asks for the zone of the name as a whole; ICU answers
    // nothing, and no error, for a name it does not know.
    icu::TimeZone::getIDForWindowsID(
        icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size()))), "001", zone,
        status);
    if (U_FAILURE(status) || zone.isEmpty()) return {};
    std::string answer;
    zone.toUTF8String(answer);
    // ICU may answer an older name of a zone ("Asia/Calcutta"), which the
    // system's zone database keeps beside the newer one.
    return systemZoneNamed(answer.c_str()) != nullptr ? answer : std::string();
}

std::vector<std::string> readStrayZoneNamesAsLocalTime(icalcomponent* calendar, const std::set<std::string>& refused) {
    std::vector<std::string> removed;
    std::set<std::string> seen;
    // The system's zone for each name without a block met so far: empty but
    // for a Windows name.
    std::map<std::string, std::string> windowsZones;
    // Each component with whether it lies inside a zone block, in the file's
    // order; libical's tree nests no deeper than the text, whose nesting the
    // fetch has bounded.
    std::vector<std::pair<icalcomponent*, bool>> pending{{calendar, false}};
    std::vector<std::pair<icalcomponent*, bool>> children;
    while (!pending.empty()) {
        const auto [component, inZone] = pending.back();
        pending.pop_back();
        for (icalproperty* property = icalcomponent_get_first_property(component, ICAL_ANY_PROPERTY);
             property != nullptr; property = icalcomponent_get_next_property(component, ICAL_ANY_PROPERTY)) {
            // libical reads the first TZID of a property.
            while (icalparameter* parameter = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER)) {
                const char* tzid = icalparameter_get_tzid(parameter);
                std::string name = tzid != nullptr ? tzid : "";
                if (!inZone && (zoneBlockFor(component, name.c_str()) != nullptr || refused.contains(name))) break;
                if (!inZone) {
                    // Mapped before the name is held to the zone folder, which
                    // no Windows name passes; ICU's answer is held to it instead.
                    auto [known, fresh] = windowsZones.try_emplace(name);
                    if (fresh && systemZoneNamed(name.c_str()) == nullptr)
                        known->second = systemZoneOfWindowsName(name);
                    if (!known->second.empty()) {
                        icalparameter_set_tzid(parameter, known->second.c_str());
                        break;
                    }
                }
                if (staysInZoneFolder(name)) break;
                icalproperty_remove_parameter_by_ref(property, parameter);
                // An observance's times are the zone's own wall clock anyway.
                if (!inZone && seen.insert(name).second) removed.push_back(std::move(name));
            }
        }
        children.clear();
        for (icalcomponent* child = icalcomponent_get_first_component(component, ICAL_ANY_COMPONENT); child != nullptr;
             child = icalcomponent_get_next_component(component, ICAL_ANY_COMPONENT))
            children.emplace_back(child, inZone || icalcomponent_isa(child) == ICAL_VTIMEZONE_COMPONENT);
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    return removed;
}

}  // namespace platform
