// Checks of recurrence rules against the shapes that libical can follow in
// bounded time: see RuleShape.h.
#include "platform/calendar/RuleShape.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

namespace platform {

namespace {

using namespace std::chrono;

struct IteratorDeleter {
    void operator()(icalrecur_iterator* iterator) const noexcept { icalrecur_iterator_free(iterator); }
};

// The values of one BY-part, up to libical's end marker.
std::span<const short> values(const short* part, std::size_t size) {
    std::size_t count = 0;
    while (count < size && part[count] != ICAL_RECURRENCE_ARRAY_MAX) ++count;
    return {part, count};
}

template <std::size_t N>
std::span<const short> values(const short (&part)[N]) {
    return values(part, N);
}

bool allWithin(std::span<const short> part, short lowest, short highest) {
    for (short value : part)
        if (value < lowest || value > highest) return false;
    return true;
}

bool contains(std::span<const short> part, int value) {
    for (short entry : part)
        if (entry == value) return true;
    return false;
}

// Whether some day of a leap or a common year has a month, a day of the month
// and a day of the year that the rule's BY-parts allow (weekdays and week
// numbers aside: every weekday comes round, and libical bounds its search for
// a week number by years).
bool someDayMatches(const icalrecurrencetype& rule) {
    const auto months = values(rule.by_month);
    const auto monthDays = values(rule.by_month_day);
    const auto yearDays = values(rule.by_year_day);
    for (const bool leap : {true, false}) {
        const int daysInYear = leap ? 366 : 365;
        int dayOfYear = 0;
        for (int month = 1; month <= 12; ++month) {
            const int daysInMonth =
                static_cast<int>(static_cast<unsigned>((year{leap ? 2024 : 2025} / month / last).day()));
            for (int day = 1; day <= daysInMonth; ++day) {
                ++dayOfYear;
                if (!months.empty() && !contains(months, month)) continue;
                if (!monthDays.empty() && !contains(monthDays, day) && !contains(monthDays, day - daysInMonth - 1))
                    continue;
                if (!yearDays.empty() && !contains(yearDays, dayOfYear) &&
                    !contains(yearDays, dayOfYear - daysInYear - 1))
                    continue;
                return true;
            }
        }
    }
    return false;
}

// A wall time as seconds on one uniform scale, for any year.
seconds wallSeconds(const icaltimetype& time) {
    const sys_days date = year{time.year} / time.month / time.day;
    return date.time_since_epoch() + hours(time.hour) + minutes(time.minute) + seconds(time.second);
}

// The most occurrences one period of the rule (a month of a monthly rule, and
// so on) can hold, generously; BYSETPOS picks among them.
std::size_t mostPerPeriod(const icalrecurrencetype& rule) {
    const auto count = [](std::span<const short> part) { return std::max<std::size_t>(1, part.size()); };
    std::size_t days = 1;
    const auto weekdays = values(rule.by_day);
    switch (rule.freq) {
        case ICAL_YEARLY_RECURRENCE: days = 366; break;
        case ICAL_MONTHLY_RECURRENCE:
            days = values(rule.by_month_day).empty() ? std::min<std::size_t>(31, 5 * count(weekdays))
                                                     : count(values(rule.by_month_day));
            break;
        case ICAL_WEEKLY_RECURRENCE: days = std::min<std::size_t>(7, count(weekdays)); break;
        default: days = 1; break;
    }
    return days * count(values(rule.by_hour)) * count(values(rule.by_minute)) * count(values(rule.by_second));
}

// Whether a rule more frequent than daily ever reaches a time of day that its
// BYHOUR, BYMINUTE and BYSECOND allow: its steps from `start` come round to
// the same times of day after at most a day's worth of steps.
bool someTimeOfDayMatches(const icalrecurrencetype& rule, const icaltimetype& start, std::int64_t step) {
    const auto hours = values(rule.by_hour);
    const auto minutes = values(rule.by_minute);
    const auto secondsPart = values(rule.by_second);
    if (hours.empty() && minutes.empty() && secondsPart.empty()) return true;
    constexpr std::int64_t day = 86'400;
    const std::int64_t first = start.hour * 3600 + start.minute * 60 + start.second;
    std::int64_t at = first;
    for (std::int64_t k = 0; k < day; ++k) {
        const auto hour = at / 3600;
        const auto minute = at / 60 % 60;
        const auto second = at % 60;
        if ((hours.empty() || contains(hours, static_cast<int>(hour))) &&
            (minutes.empty() || contains(minutes, static_cast<int>(minute))) &&
            (secondsPart.empty() || contains(secondsPart, static_cast<int>(second))))
            return true;
        at = (at + step) % day;
        if (at == first) break;
    }
    return false;
}

}  // namespace

std::optional<std::string> refusedRuleShape(const icalrecurrencetype& rule, const icaltimetype& start) {
    if (rule.rscale != nullptr && std::string_view(rule.rscale) != "GREGORIAN")
        return "it follows a calendar other than the Gregorian";
    if (rule.interval < 1) return "its interval is not a positive number";
    if (!allWithin(values(rule.by_second), 0, 60) || !allWithin(values(rule.by_minute), 0, 59) ||
        !allWithin(values(rule.by_hour), 0, 23) || !allWithin(values(rule.by_month), 1, 12))
        return "it names a time or a month that does not exist";
    if (!someDayMatches(rule)) return "no day ever matches it";
    // libical searches period after period for a set large enough.
    for (short position : values(rule.by_set_pos))
        if (position == 0 || static_cast<std::size_t>(std::abs(position)) > mostPerPeriod(rule))
            return "its BYSETPOS asks for more occurrences than one period holds";
    const bool moreOftenThanDaily = rule.freq == ICAL_SECONDLY_RECURRENCE || rule.freq == ICAL_MINUTELY_RECURRENCE ||
                                    rule.freq == ICAL_HOURLY_RECURRENCE;
    if (moreOftenThanDaily &&
        (!values(rule.by_day).empty() || !values(rule.by_month_day).empty() || !values(rule.by_year_day).empty() ||
         !values(rule.by_week_no).empty() || !values(rule.by_month).empty()))
        return "it repeats more often than daily and skips days or months";
    if (moreOftenThanDaily && start.is_date) return "it repeats more often than daily from a date without a time";
    if (moreOftenThanDaily) {
        const std::int64_t unit = rule.freq == ICAL_SECONDLY_RECURRENCE   ? 1
                                  : rule.freq == ICAL_MINUTELY_RECURRENCE ? 60
                                                                          : 3600;
        if (!someTimeOfDayMatches(rule, start, unit * rule.interval % 86'400))
            return "no time of day it reaches matches it";
    }
    return std::nullopt;
}

std::optional<std::string> refusedObservance(icalcomponent* observance) {
    const icaltimetype start = icalcomponent_get_dtstart(observance);
    for (icalproperty* property = icalcomponent_get_first_property(observance, ICAL_RRULE_PROPERTY);
         property != nullptr; property = icalcomponent_get_next_property(observance, ICAL_RRULE_PROPERTY)) {
        const icalrecurrencetype rule = icalproperty_get_rrule(property);
        if (rule.freq != ICAL_YEARLY_RECURRENCE) return "its clock change repeats more often than yearly";
        if (auto refused = refusedRuleShape(rule, start)) return refused;
        if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start)) return "its clock change has no start";
        // A yearly rule can still name several days or times of each year.
        std::unique_ptr<icalrecur_iterator, IteratorDeleter> iterator(icalrecur_iterator_new(rule, start));
        if (!iterator) return "its clock change cannot be followed";
        const icaltimetype first = icalrecur_iterator_next(iterator.get());
        const icaltimetype second = icalrecur_iterator_next(iterator.get());
        if (!icaltime_is_null_time(first) && !icaltime_is_null_time(second) &&
            wallSeconds(second) - wallSeconds(first) < days(365))
            return "its clock change repeats more often than yearly";
    }
    return std::nullopt;
}

}  // namespace platform
