// The user-perceived characters of a text, in a form in which two characters
// compare equal exactly when Unicode calls them canonically equivalent: a
// letter written as one code point and the same letter with a combining
// accent are one and the same character. Edit distances in the application
// and in the speech package count and compare characters this way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// The extended grapheme clusters of UTF-8 `text`, in order, each in composed
// form (NFC) as UTF-16. Invalid UTF-8 is read with replacement characters.
[[nodiscard]] std::vector<std::u16string> graphemeClusters(std::string_view text);

}  // namespace platform::text
