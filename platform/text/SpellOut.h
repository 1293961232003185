// Integers written out as English words by the CLDR spell-out rules:
// 21 twenty-one, 112 one hundred twelve, -5 minus five.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::text {

class SpellOutFormatter {
public:
    // A spell-out formatter for `locale`, rounding toward zero with no
    // fraction digits. A locale without rules of its own falls back to
    // ICU's default rules (for "en_US_POSIX", English).
    explicit SpellOutFormatter(const char* locale);
    ~SpellOutFormatter();
    SpellOutFormatter(const SpellOutFormatter&) = delete;
    SpellOutFormatter& operator=(const SpellOutFormatter&) = delete;

    // The words for `value`; nothing when the rules have none. ICU writes
    // digits where its rules end (from 10^18 on), and digits are no words.
    [[nodiscard]] std::optional<std::string> string(std::int64_t value) const;

private:
    // ICU formatters are not documented as safe to share between threads.
    mutable std::mutex mutex_;
    struct Format;
    std::unique_ptr<Format> format_;
};

}  // namespace platform::text
