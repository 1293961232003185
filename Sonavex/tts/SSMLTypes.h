// The SSML elements the synthesis front end understands (phoneme, sub and
// say-as), the processor's result, and the rule by which a character belongs
// to a word when forced pronunciations are given word indexes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Sonavex/tts/TtsPhoneticOverride.h"

namespace sonavex {

struct SSMLParsedTag {
    struct Phoneme {
        std::string alphabet;  // "ipa" when absent; kept, never consulted
        std::string ph;
        std::string content;
        bool operator==(const Phoneme&) const = default;
    };
    struct Sub {
        std::string alias;
        std::string content;
        bool operator==(const Sub&) const = default;
    };
    struct SayAs {
        std::string interpretAs;
        std::optional<std::string> format;
        std::string content;
        bool operator==(const SayAs&) const = default;
    };
    using TagType = std::variant<Phoneme, Sub, SayAs>;

    struct Range {
        std::size_t begin = 0;  // the opening "<", in bytes of the parsed text
        std::size_t end = 0;    // just past the closing tag's ">"
        bool operator==(const Range&) const = default;
    };

    TagType type;
    Range range;

    bool operator==(const SSMLParsedTag&) const = default;
};

struct SSMLProcessingResult {
    std::string text;
    std::vector<TtsPhoneticOverride> phoneticOverrides;  // ascending by word index

    bool operator==(const SSMLProcessingResult&) const = default;
};

// Apostrophe-like characters that belong to the word around them (don't).
inline constexpr std::array<std::string_view, 5> phoneticApostropheCharacters = {"\u0027", "\u02BC", "\u201B", "\u2035",
                                                                                 "\u2032"};

[[nodiscard]] bool isPhoneticApostrophe(std::string_view character) noexcept;

// True when any scalar of the character (an extended grapheme cluster, UTF-8)
// is an emoji or has emoji presentation; the digits, "#" and "*" are emoji
// too.
[[nodiscard]] bool isEmoji(std::string_view character) noexcept;

// Counts words the way forced pronunciations are indexed: letters, numbers,
// apostrophes and emoji make up words, anything else ends one. Feed it the
// characters of a text in order; `wordsBefore` is the number of finished
// words so far (a word still open is not counted).
class TtsWordCounter {
public:
    // With `marksContinueWords`, a character made only of combining marks
    // keeps an open word open instead of ending it.
    explicit TtsWordCounter(bool marksContinueWords = false) noexcept : marksContinueWords_(marksContinueWords) {}

    void add(std::string_view character) noexcept;
    // Ends an open word, as a separator would.
    void endWord() noexcept;
    [[nodiscard]] bool inWord() const noexcept { return inWord_; }
    [[nodiscard]] std::int64_t wordsBefore() const noexcept { return count_; }

private:
    bool marksContinueWords_;
    bool inWord_ = false;
    std::int64_t count_ = 0;
};

}  // namespace sonavex
