// Lengths in user-perceived characters and trimming of Unicode white space.
#include <gtest/gtest.h>

#include "core/UnicodeText.h"

namespace rilo {
namespace {

TEST(UnicodeText, CountsUserPerceivedCharacters) {
    const std::vector<std::pair<std::string, std::size_t>> cases{
        {"", 0},
        {"hello", 5},
        {"caf\u00e9", 4},                                   // é as one code point
        {"cafe\u0301", 4},                                  // e + combining acute accent
        {"\U0001F44D\U0001F3FD\U0001F44D\U0001F3FD", 2},    // two thumbs-up with skin tone
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // a family joined into one emoji
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", 2},    // two flags
        {"line\r\n", 5},                                    // CR LF is one character
        {std::string("a\xff"
                     "b"),
         3},  // invalid UTF-8 counts as a replacement
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(unicode_text::characterCount(text), expected) << text;
}

TEST(UnicodeText, TakesWholeCharactersFromEitherEnd) {
    struct Case {
        std::string text;
        std::size_t count;
        std::string first;
        std::string last;
    };
    const std::vector<Case> cases{
        {"", 3, "", ""},
        {"hello", 0, "", ""},
        {"hello", 2, "he", "lo"},
        {"hi", 5, "hi", "hi"},
        {"cafe\u0301s", 2, "ca", "e\u0301s"},  // the accent stays with its letter
        {"\U0001F44D\U0001F3FDx\U0001F44D\U0001F3FD", 1, "\U0001F44D\U0001F3FD", "\U0001F44D\U0001F3FD"},
        {"a\r\nb", 2, "a\r\n", "\r\nb"},
        {"\u00e9t\u00e9", 2, "\u00e9t", "t\u00e9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode_text::firstCharacters(c.text, c.count), c.first) << c.text;
        EXPECT_EQ(unicode_text::lastCharacters(c.text, c.count), c.last) << c.text;
    }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAndOptionallyLineBreaks) {
    struct Case {
        std::string text;
        std::string withLineBreaks;
        std::string withoutLineBreaks;
    };
    const std::vector<Case> cases{
        {"", "", ""},
        {" \t hi there \t", "hi there", "hi there"},
        {"\u3000\u00a0", "", ""},              // ideographic and no-break spaces
        {"\u2003hi\u202f\u205f", "hi", "hi"},  // em, narrow no-break, math spaces
        {"\n hi \r\n", "hi", "\n hi \r\n"},
        {"\u2028hi\u0085", "hi", "\u2028hi\u0085"},  // line and next-line separators
        {" \nhi\n ", "hi", "\nhi\n"},
        {"\u200bhi\u200b", "\u200bhi\u200b", "\u200bhi\u200b"},  // zero-width space is no white space
        {std::string(" \xff "), "\xff", "\xff"},                 // invalid UTF-8 stays as it is
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode_text::trimmed(c.text), c.withLineBreaks) << c.text;
        EXPECT_EQ(unicode_text::trimmed(c.text, false), c.withoutLineBreaks) << c.text;
    }
}

}  // namespace
}  // namespace rilo
