#include "platform/text/SpellOut.h"

#include <unicode/locid.h>
#include <unicode/rbnf.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace platform::text {

struct SpellOutFormatter::Format {
    icu::RuleBasedNumberFormat rules;
};

SpellOutFormatter::SpellOutFormatter(const char* locale) {
    UErrorCode status = U_ZERO_ERROR;
    format_.reset(new Format{icu::RuleBasedNumberFormat(icu::URBNF_SPELLOUT, icu::Locale(locale), status)});
    // U_USING_DEFAULT_WARNING (rules of the root locale) is a warning, not a failure.
    if (U_FAILURE(status)) {
        format_.reset();
        return;
    }
    format_->rules.setMaximumFractionDigits(0);
    format_->rules.setRoundingMode(icu::NumberFormat::kRoundDown);
}

SpellOutFormatter::~SpellOutFormatter() = default;

std::optional<std::string> SpellOutFormatter::string(std::int64_t value) const {
    if (!format_) return std::nullopt;
    icu::UnicodeString words;
    {
        std::lock_guard lock(mutex_);
        format_->rules.format(value, words);
    }
    std::string out;
    words.toUTF8String(out);
    if (out.empty() || std::any_of(out.begin(), out.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return out;
}

}  // namespace platform::text
