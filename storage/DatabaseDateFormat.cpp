// Formatting and parsing of stored times with the C++ calendar, independent
// of the process's locale and time zone.
#include "storage/DatabaseDateFormat.h"

#include <cstdio>

namespace rilo {

namespace {

using namespace std::chrono;

bool readDigits(std::string_view text, std::size_t& position, std::size_t count, int& value) {
    if (position + count > text.size()) return false;
    value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const char c = text[position + i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    position += count;
    return true;
}

bool expect(std::string_view text, std::size_t& position, char wanted) {
    if (position >= text.size() || text[position] != wanted) return false;
    ++position;
    return true;
}

}  // namespace

std::string databaseDateText(system_clock::time_point time) {
    const auto millisecondsSinceEpoch = floor<milliseconds>(time.time_since_epoch());
    const auto day = floor<days>(millisecondsSinceEpoch);
    const year_month_day date{sys_days(day)};
    const hh_mm_ss<milliseconds> clock{millisecondsSinceEpoch - day};
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
    return buffer;
}

std::optional<system_clock::time_point> parseDatabaseDate(std::string_view text) {
    std::size_t position = 0;
    int yearValue = 0, monthValue = 0, dayValue = 0, hour = 0, minute = 0, second = 0;
    long long nanoseconds = 0;
    if (!readDigits(text, position, 4, yearValue) || !expect(text, position, '-') ||
        !readDigits(text, position, 2, monthValue) || !expect(text, position, '-') ||
        !readDigits(text, position, 2, dayValue))
        return std::nullopt;
    if (position < text.size() && (text[position] == ' ' || text[position] == 'T')) {
        ++position;
        if (!readDigits(text, position, 2, hour) || !expect(text, position, ':') ||
            !readDigits(text, position, 2, minute))
            return std::nullopt;
        if (position < text.size() && text[position] == ':') {
            ++position;
            if (!readDigits(text, position, 2, second)) return std::nullopt;
            if (position < text.size() && text[position] == '.') {
                ++position;
                int count = 0;
                while (position < text.size() && text[position] >= '0' && text[position] <= '9' && count < 9) {
                    nanoseconds = nanoseconds * 10 + (text[position] - '0');
                    ++position;
                    ++count;
                }
                if (count == 0) return std::nullopt;
                for (; count < 9; ++count) nanoseconds *= 10;
            }
        }
        if (position < text.size() && text[position] == 'Z') ++position;
    }
    if (position != text.size()) return std::nullopt;
    const year_month_day date{year{yearValue}, month{static_cast<unsigned>(monthValue)},
                              day{static_cast<unsigned>(dayValue)}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const seconds wholeSeconds = sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second);
    // The clock counts nanoseconds in 64 bits: about 292 years either side of
    // 1970. A time beyond that would wrap into an arbitrary other time.
    constexpr auto representable = duration_cast<seconds>(system_clock::duration::max()) - seconds(1);
    if (wholeSeconds > representable || wholeSeconds < -representable) return std::nullopt;
    return system_clock::time_point(duration_cast<system_clock::duration>(wholeSeconds) +
                                    duration_cast<system_clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

}  // namespace rilo
