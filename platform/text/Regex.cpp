#include "platform/text/Regex.h"

#include <unicode/regex.h>
#include <unicode/utext.h>

#include <cstdint>

namespace platform::text {

struct Regex::Compiled {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

// ICU's own default stack; the time limit is in ICU's ticks (roughly a
// millisecond each), generous for any honest text of a few megabytes.
constexpr std::int32_t kStackLimitBytes = 8 * 1024 * 1024;
constexpr std::int32_t kTimeLimitTicks = 20000;

struct UTextCloser {
    void operator()(UText* text) const noexcept { utext_close(text); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

UTextPtr openUtf8(std::string_view text, UErrorCode& status) {
    // UText takes a length in int64; an empty view may carry a null pointer.
    static constexpr char empty[] = "";
    const char* data = text.empty() ? empty : text.data();
    return UTextPtr(utext_openUTF8(nullptr, data, static_cast<std::int64_t>(text.size()), &status));
}

std::unique_ptr<icu::RegexMatcher> matcherFor(const icu::RegexPattern& pattern, UText* text, UErrorCode& status) {
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(status));
    if (U_FAILURE(status) || !matcher) return nullptr;
    matcher->reset(text);
    matcher->setStackLimit(kStackLimitBytes, status);
    matcher->setTimeLimit(kTimeLimitTicks, status);
    if (U_FAILURE(status)) return nullptr;
    return matcher;
}

}  // namespace

std::optional<std::string_view> RegexMatch::group(std::string_view in, std::size_t number) const {
    if (number == 0) return text(in);
    if (number > groups.size() || !groups[number - 1]) return std::nullopt;
    const Range& range = *groups[number - 1];
    return in.substr(range.begin, range.end - range.begin);
}

Regex::Regex(std::string_view pattern, Case letterCase) : source_(pattern), compiled_(std::make_unique<Compiled>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<std::int32_t>(pattern.size())));
    compiled_->pattern.reset(icu::RegexPattern::compile(
        unicode, letterCase == Case::insensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !compiled_->pattern)
        throw RegexError("Invalid regular expression '" + source_ + "': " + u_errorName(status));
}

Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::string Regex::quote(std::string_view literal) {
    // \E cannot appear inside \Q...\E, so each one closes the quote, is
    // written escaped and the quote reopens.
    std::string quoted = "\\Q";
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '\\' && i + 1 < literal.size() && literal[i + 1] == 'E') {
            quoted += "\\E\\\\E\\Q";
            ++i;
        } else {
            quoted += literal[i];
        }
    }
    quoted += "\\E";
    return quoted;
}

std::optional<std::vector<RegexMatch>> Regex::findAll(std::string_view text) const {
    UErrorCode status = U_ZERO_ERROR;
    UTextPtr utext = openUtf8(text, status);
    if (U_FAILURE(status)) return std::nullopt;
    auto matcher = matcherFor(*compiled_->pattern, utext.get(), status);
    if (!matcher) return std::nullopt;
    const std::int32_t groupCount = matcher->groupCount();
    std::vector<RegexMatch> matches;
    while (matcher->find(status)) {
        RegexMatch match;
        match.whole = {static_cast<std::size_t>(matcher->start64(status)),
                       static_cast<std::size_t>(matcher->end64(status))};
        for (std::int32_t g = 1; g <= groupCount; ++g) {
            const std::int64_t begin = matcher->start64(g, status);
            if (begin < 0) {
                match.groups.emplace_back();
            } else {
                match.groups.emplace_back(RegexMatch::Range{static_cast<std::size_t>(begin),
                                                            static_cast<std::size_t>(matcher->end64(g, status))});
            }
        }
        matches.push_back(std::move(match));
    }
    if (U_FAILURE(status)) return std::nullopt;
    return matches;
}

std::optional<std::string> Regex::replaceAll(std::string_view text, std::string_view replacement) const {
    UErrorCode status = U_ZERO_ERROR;
    UTextPtr utext = openUtf8(text, status);
    if (U_FAILURE(status)) return std::nullopt;
    auto matcher = matcherFor(*compiled_->pattern, utext.get(), status);
    if (!matcher) return std::nullopt;
    const icu::UnicodeString unicodeReplacement = icu::UnicodeString::fromUTF8(
        icu::StringPiece(replacement.data(), static_cast<std::int32_t>(replacement.size())));
    icu::UnicodeString result = matcher->replaceAll(unicodeReplacement, status);
    if (U_FAILURE(status)) return std::nullopt;
    std::string out;
    result.toUTF8String(out);
    return out;
}

struct RegexSpanMatcher::State {
    UTextPtr text;
    std::unique_ptr<icu::RegexMatcher> matcher;
    std::size_t size = 0;
};

RegexSpanMatcher::RegexSpanMatcher(const Regex& pattern, std::string_view text) : state_(std::make_unique<State>()) {
    UErrorCode status = U_ZERO_ERROR;
    state_->size = text.size();
    state_->text = openUtf8(text, status);
    if (U_FAILURE(status)) return;
    state_->matcher = matcherFor(*pattern.compiled_->pattern, state_->text.get(), status);
}

RegexSpanMatcher::~RegexSpanMatcher() = default;

std::optional<RegexMatch> RegexSpanMatcher::matchExactly(std::size_t begin, std::size_t end) {
    if (!state_->matcher || begin > end || end > state_->size) return std::nullopt;
    icu::RegexMatcher& matcher = *state_->matcher;
    UErrorCode status = U_ZERO_ERROR;
    matcher.region(static_cast<std::int64_t>(begin), static_cast<std::int64_t>(end), status);
    if (U_FAILURE(status)) return std::nullopt;
    // On UTF-8 text ICU's native indexes are byte offsets; a stretch cut
    // inside a scalar is moved to its boundaries, so check what was searched.
    if (static_cast<std::size_t>(matcher.regionStart64()) != begin ||
        static_cast<std::size_t>(matcher.regionEnd64()) != end)
        return std::nullopt;
    if (!matcher.matches(status) || U_FAILURE(status)) return std::nullopt;
    RegexMatch match;
    match.whole = {begin, end};
    for (std::int32_t g = 1; g <= matcher.groupCount(); ++g) {
        const std::int64_t groupBegin = matcher.start64(g, status);
        if (groupBegin < 0) {
            match.groups.emplace_back();
        } else {
            match.groups.emplace_back(RegexMatch::Range{static_cast<std::size_t>(groupBegin),
                                                        static_cast<std::size_t>(matcher.end64(g, status))});
        }
    }
    if (U_FAILURE(status)) return std::nullopt;
    return match;
}

}  // namespace platform::text
