// Times are written as ISO 8601 UTC text with nanoseconds, which keeps every
// time point exactly; identifiers as their canonical upper-case text.
#include "core/JsonFields.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace rilo::json_fields {

namespace {

using namespace std::chrono;

bool digits(std::string_view text, std::size_t position, std::size_t count, int& value) {
    if (position + count > text.size()) return false;
    value = 0;
    for (std::size_t i = position; i < position + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "yyyy-MM-ddTHH:mm:ss[.fraction]Z"
std::optional<TimePoint> parseIso8601(std::string_view text) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (text.size() < 20 || !digits(text, 0, 4, year) || text[4] != '-' || !digits(text, 5, 2, month) ||
        text[7] != '-' || !digits(text, 8, 2, day) || text[10] != 'T' || !digits(text, 11, 2, hour) ||
        text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' || !digits(text, 17, 2, second))
        return std::nullopt;
    std::size_t position = 19;
    std::int64_t nanoseconds = 0;
    if (text[position] == '.') {
        ++position;
        int count = 0;
        while (position < text.size() && text[position] >= '0' && text[position] <= '9') {
            if (count == 9) return std::nullopt;
            nanoseconds = nanoseconds * 10 + (text[position] - '0');
            ++position;
            ++count;
        }
        if (count == 0) return std::nullopt;
        for (; count < 9; ++count) nanoseconds *= 10;
    }
    if (position + 1 != text.size() || text[position] != 'Z') return std::nullopt;
    const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                              std::chrono::day{static_cast<unsigned>(day)}};
    if (!date.ok() || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    const seconds wholeSeconds = sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second);
    // The clock counts nanoseconds in 64 bits, about 292 years either side of
    // 1970; a time beyond that would wrap into an arbitrary other time.
    constexpr auto representable = duration_cast<seconds>(system_clock::duration::max()) - seconds(1);
    if (wholeSeconds > representable || wholeSeconds < -representable) return std::nullopt;
    return TimePoint(duration_cast<system_clock::duration>(wholeSeconds) +
                     duration_cast<system_clock::duration>(std::chrono::nanoseconds(nanoseconds)));
}

template <typename Unsigned>
Unsigned unsignedInteger(const Json& value, const char* key, std::string_view kind) {
    constexpr auto maximum = std::numeric_limits<Unsigned>::max();
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number <= maximum) return static_cast<Unsigned>(number);
    } else if (value.is_number_integer()) {
        // A negative number; is_number_unsigned covers the non-negative ones.
    } else if (value.is_number_float()) {
        const double number = value.get<double>();
        // The bound is 2^bits: the largest value itself rounds up to it as a
        // double, and converting a number at or above it would be undefined.
        const double bound = std::ldexp(1.0, std::numeric_limits<Unsigned>::digits);
        if (number >= 0 && std::trunc(number) == number && number < bound) return static_cast<Unsigned>(number);
    } else {
        throw DecodingError::typeMismatch(key, kind);
    }
    throw DecodingError::dataCorrupted(key, "number does not fit in " + std::string(kind));
}

}  // namespace

void requireObject(const Json& value, std::string_view recordName) {
    if (!value.is_object()) throw DecodingError::typeMismatch("", "a JSON object for " + std::string(recordName));
}

const Json& required(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end()) throw DecodingError::keyNotFound(key);
    if (found->is_null()) throw DecodingError::valueNotFound(key, "a value");
    return *found;
}

const Json* optional(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string text(const Json& value, const char* key) {
    if (!value.is_string()) throw DecodingError::typeMismatch(key, "a string");
    return value.get<std::string>();
}

bool flag(const Json& value, const char* key) {
    if (!value.is_boolean()) throw DecodingError::typeMismatch(key, "a boolean");
    return value.get<bool>();
}

double real(const Json& value, const char* key) {
    if (!value.is_number()) throw DecodingError::typeMismatch(key, "a number");
    return value.get<double>();
}

std::int64_t int64(const Json& value, const char* key) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            throw DecodingError::dataCorrupted(key, "number does not fit in a 64-bit signed integer");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
            return static_cast<std::int64_t>(number);
        throw DecodingError::dataCorrupted(key, "number does not fit in a 64-bit signed integer");
    }
    throw DecodingError::typeMismatch(key, "a whole number");
}

std::uint64_t uint64(const Json& value, const char* key) {
    return unsignedInteger<std::uint64_t>(value, key, "a 64-bit unsigned integer");
}

std::uint16_t uint16(const Json& value, const char* key) {
    return unsignedInteger<std::uint16_t>(value, key, "a 16-bit unsigned integer");
}

platform::Uuid identifier(const Json& value, const char* key) {
    const auto raw = text(value, key);
    if (auto parsed = platform::Uuid::fromString(raw)) return *parsed;
    throw DecodingError::dataCorrupted(key, "invalid identifier text \"" + raw + "\"");
}

TimePoint time(const Json& value, const char* key) {
    const auto raw = text(value, key);
    if (auto parsed = parseIso8601(raw)) return *parsed;
    throw DecodingError::dataCorrupted(key, "invalid time text \"" + raw + "\"");
}

Json encodeTime(TimePoint time) {
    using namespace std::chrono;
    const auto nanosecondsSinceEpoch = duration_cast<nanoseconds>(time.time_since_epoch());
    const auto day = floor<days>(nanosecondsSinceEpoch);
    const year_month_day date{sys_days(day)};
    const hh_mm_ss<nanoseconds> clock{nanosecondsSinceEpoch - day};
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%09lldZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<long long>(clock.hours().count()), static_cast<long long>(clock.minutes().count()),
                  static_cast<long long>(clock.seconds().count()), static_cast<long long>(clock.subseconds().count()));
    return buffer;
}

std::optional<std::string> optionalText(const Json& object, const char* key) {
    if (const Json* value = optional(object, key)) return text(*value, key);
    return std::nullopt;
}

}  // namespace rilo::json_fields
