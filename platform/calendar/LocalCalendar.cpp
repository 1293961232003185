// Local-day arithmetic through localtime_r and mktime, which apply the zone's
// daylight-saving rules to each date.
#include "platform/calendar/LocalCalendar.h"

#include <ctime>

namespace platform {

namespace {

std::tm localFields(TimePoint time) {
    ::tzset();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

std::optional<TimePoint> fromLocalFields(std::tm fields) {
    fields.tm_isdst = -1;  // let the zone's rules decide for that date
    const std::time_t seconds = std::mktime(&fields);
    if (seconds == static_cast<std::time_t>(-1)) return std::nullopt;
    return std::chrono::system_clock::from_time_t(seconds);
}

}  // namespace

TimePoint startOfDay(TimePoint time) {
    std::tm fields = localFields(time);
    fields.tm_hour = 0;
    fields.tm_min = 0;
    fields.tm_sec = 0;
    return fromLocalFields(fields).value_or(time);
}

std::optional<TimePoint> addingDays(TimePoint time, int days) {
    std::tm fields = localFields(time);
    fields.tm_mday += days;
    auto moved = fromLocalFields(fields);
    if (!moved) return std::nullopt;
    // Keep the sub-second part that time_t drops.
    return *moved + (time - std::chrono::floor<std::chrono::seconds>(time));
}

}  // namespace platform
