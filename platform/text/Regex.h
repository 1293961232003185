// Regular expressions with ICU's meaning of \b, \d, \s and \w, over UTF-8
// text. A compiled pattern is immutable and may be shared by any number of
// threads; every search makes a matcher of its own. Searches run under a
// backtracking stack limit and a time limit, so hostile text makes a search
// give up instead of exhausting the stack or the clock.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// A pattern that does not compile: always a programming error.
class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Byte ranges into the searched UTF-8 text.
struct RegexMatch {
    struct Range {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    Range whole;
    std::vector<std::optional<Range>> groups;  // groups[0] is capture group 1

    [[nodiscard]] std::string_view text(std::string_view in) const {
        return in.substr(whole.begin, whole.end - whole.begin);
    }
    [[nodiscard]] std::optional<std::string_view> group(std::string_view in, std::size_t number) const;
};

class Regex {
public:
    enum class Case { sensitive, insensitive };

    explicit Regex(std::string_view pattern, Case letterCase = Case::sensitive);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // A pattern that matches `literal` exactly (\Q...\E).
    [[nodiscard]] static std::string quote(std::string_view literal);

    // Every match, left to right without overlap. Nothing when the search gave
    // up on the stack or time limit (or the text is not searchable at all).
    [[nodiscard]] std::optional<std::vector<RegexMatch>> findAll(std::string_view text) const;

    // Every match replaced by `replacement`, in which $n stands for group n.
    [[nodiscard]] std::optional<std::string> replaceAll(std::string_view text, std::string_view replacement) const;

    [[nodiscard]] const std::string& pattern() const noexcept { return source_; }

private:
    friend class RegexSpanMatcher;
    std::string source_;
    struct Compiled;
    std::unique_ptr<Compiled> compiled_;
};

// One pattern asked about chosen stretches of one text: whether the bytes
// [begin, end) match it as a whole. For callers that find in one linear pass
// where a match can start and end, on texts where the pattern's own search
// would retry a long stretch from every position in it. The text and the
// pattern must outlive the matcher.
class RegexSpanMatcher {
public:
    RegexSpanMatcher(const Regex& pattern, std::string_view text);
    ~RegexSpanMatcher();
    RegexSpanMatcher(const RegexSpanMatcher&) = delete;
    RegexSpanMatcher& operator=(const RegexSpanMatcher&) = delete;

    // The match of exactly [begin, end), with its groups in bytes of the
    // whole text; nothing when that stretch does not match (or the search
    // gave up on its limits). Text outside the stretch is invisible to it.
    [[nodiscard]] std::optional<RegexMatch> matchExactly(std::size_t begin, std::size_t end);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace platform::text
