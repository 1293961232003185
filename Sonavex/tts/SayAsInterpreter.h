// The English words for the content of an SSML say-as element, and the
// package's one spell-out of integers, which the synthesis front end and the
// text chunker also use.
#pragma once

#include "platform/text/SpellOut.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonavex::SayAsInterpreter {

// The content rendered as `interpretAs` ("characters", "cardinal", "ordinal",
// "digits", "date", "time", "telephone", "fraction", ...). Never fails: what
// cannot be read comes back trimmed, and an unknown kind gives the content
// exactly as it came.
[[nodiscard]] std::string interpret(std::string_view content, std::string_view interpretAs,
                                    std::optional<std::string_view> format = std::nullopt);

// English spell-out for the locale "en_US_POSIX", created on first use.
[[nodiscard]] const platform::text::SpellOutFormatter& spellOutFormatter();

inline constexpr std::array<std::string_view, 10> digitWords = {"zero", "one", "two",   "three", "four",
                                                                "five", "six", "seven", "eight", "nine"};

// The whole text as an optional sign and ASCII digits within 64 bits; nothing
// for anything else, however long.
[[nodiscard]] std::optional<std::int64_t> parseInteger(std::string_view text) noexcept;

// "twenty-first", "one hundred twelfth"; digits and "th" where the spell-out has no words.
[[nodiscard]] std::string ordinalWord(std::int64_t number);

// A clock time on the hour without am or pm, its hour written as `hourWords`:
// "three o'clock", "fifteen hundred", "midnight" (0 and 24, the end of the
// day). When seconds follow, an afternoon hour reads "fifteen hundred hours".
[[nodiscard]] std::string onTheHour(std::int64_t hour, std::string_view hourWords, bool secondsFollow = false);

// Whether hour, minute and second lie past the end of the day, 24:00:00: no
// clock shows them, and their numbers are read as numbers.
[[nodiscard]] constexpr bool isPastTheDay(std::int64_t hour, std::int64_t minute, std::int64_t second) noexcept {
    return hour > 24 || (hour == 24 && (minute != 0 || second != 0));
}

}  // namespace sonavex::SayAsInterpreter
