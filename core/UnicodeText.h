// The Unicode operations the application's text rules need, on UTF-8 text:
// full lower-casing, user-perceived characters (extended grapheme clusters,
// each in composed form so that canonically equivalent characters compare
// equal) and canonical equivalence of whole texts. Invalid UTF-8 is read with
// replacement characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rilo::unicode_text {

// Full Unicode lower-casing, independent of the user's locale.
[[nodiscard]] std::string lowercased(std::string_view text);

// The extended grapheme clusters of `text`, each normalised to NFC (UTF-16).
[[nodiscard]] std::vector<std::u16string> graphemeClusters(std::string_view text);

// True when the texts are canonically equivalent (equal after NFC normalisation).
[[nodiscard]] bool canonicallyEquivalent(std::string_view first, std::string_view second);

}  // namespace rilo::unicode_text
