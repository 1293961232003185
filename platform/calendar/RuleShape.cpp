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
// limiting BY-parts allow: its steps from `start` come round to the same
// times of day after at most a day's worth of steps. BYHOUR limits every such
// rule, BYMINUTE a minutely or secondly one and BYSECOND a secondly one; under
// a longer frequency BYMINUTE and BYSECOND expand each step into the minutes
// or seconds they name, which every hour or minute holds.
bool someTimeOfDayMatches(const icalrecurrencetype& rule, const icaltimetype& start, std::int64_t step) {
    const auto hours = values(rule.by_hour);
    const auto minutes = rule.freq == ICAL_HOURLY_RECURRENCE ? std::span<const short>{} : values(rule.by_minute);
    const auto secondsPart = rule.freq == ICAL_SECONDLY_RECURRENCE ? values(rule.by_second) : std::span<const short>{};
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
    // Week numbers belong to yearly rules, and so do numbered weekdays ("the
    // last Sunday") to monthly and yearly ones.
    if (moreOftenThanDaily && !values(rule.by_week_no).empty())
        return "it repeats more often than daily and names weeks of the year";
    if (moreOftenThanDaily) {
        for (short weekday : values(rule.by_day))
            if (icalrecurrencetype_day_position(weekday) != 0)
                return "it repeats more often than daily and names the n-th weekday of a month";
    }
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

std::optional<std::string> refusedClockChangeRule(const icalrecurrencetype& rule, const icaltimetype& start,
                                                  int& steps) {
    if (rule.freq != ICAL_YEARLY_RECURRENCE) return "its clock change repeats more often than yearly";
    if (auto refused = refusedRuleShape(rule, start)) return refused;
    if (icaltime_is_null_time(start) || !icaltime_is_valid_time(start)) return "its clock change has no start";
    // How many changes a year gets depends on the BY-parts and on how the
    // days fall: on whether the year is a leap year and on the weekday it
    // starts with. 2000 to 2028 hold every such kind of year and end with the
    // kind they start with (no leap day is skipped in between), so the rule is
    // followed through them, every year, from the same day of 2000 on.
    icalrecurrencetype everyYear = rule;
    everyYear.count = 0;
    everyYear.until = icaltime_null_time();
    everyYear.interval = 1;
    icaltimetype from = start;
    from.year = 2000;
    from.zone = nullptr;
    std::unique_ptr<icalrecur_iterator, IteratorDeleter> iterator(icalrecur_iterator_new(everyYear, from));
    if (!iterator) return "its clock change cannot be followed";
    int lastYear = 0;
    while (true) {
        ++steps;
        const icaltimetype change = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(change) || change.year > 2028) return std::nullopt;
        if (change.year == lastYear) return "it changes the clock more than once in a year";
        lastYear = change.year;
    }
}

bool limitsDays(const icalrecurrencetype& rule) {
    return !values(rule.by_day).empty() || !values(rule.by_month_day).empty() || !values(rule.by_year_day).empty() ||
           !values(rule.by_month).empty();
}

bool dayIsAllowed(const icalrecurrencetype& rule, int yearNumber, int monthNumber, int dayNumber) {
    const year y{yearNumber};
    const month m{static_cast<unsigned>(monthNumber)};
    const sys_days date = y / m / day{static_cast<unsigned>(dayNumber)};
    const int daysInMonth = static_cast<int>(static_cast<unsigned>((y / m / last).day()));
    const int daysInYear = y.is_leap() ? 366 : 365;
    const int dayOfYear = static_cast<int>((date - sys_days(y / January / 1)).count()) + 1;

    const auto months = values(rule.by_month);
    if (!months.empty() && !contains(months, monthNumber)) return false;
    const auto monthDays = values(rule.by_month_day);
    if (!monthDays.empty() && !contains(monthDays, dayNumber) && !contains(monthDays, dayNumber - daysInMonth - 1))
        return false;
    const auto yearDays = values(rule.by_year_day);
    if (!yearDays.empty() && !contains(yearDays, dayOfYear) && !contains(yearDays, dayOfYear - daysInYear - 1))
        return false;
    const auto weekdays = values(rule.by_day);
    if (weekdays.empty()) return true;
    // libical counts weekdays from Sunday = 1.
    const int weekdayNumber = static_cast<int>(weekday(date).c_encoding()) + 1;
    for (short entry : weekdays)
        if (static_cast<int>(icalrecurrencetype_day_day_of_week(entry)) == weekdayNumber) return true;
    return false;
}

std::vector<icalproperty*> propertiesOf(icalcomponent* component, icalproperty_kind kind) {
    std::vector<icalproperty*> properties;
    for (icalproperty* property = icalcomponent_get_first_property(component, kind); property != nullptr;
         property = icalcomponent_get_next_property(component, kind))
        properties.push_back(property);
    return properties;
}

}  // namespace platform
