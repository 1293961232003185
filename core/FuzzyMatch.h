// Edit distance between two texts in user-perceived characters, ignoring
// letter case; the dictation pipeline uses it to recognise a spoken voice
// shortcut.
#pragma once

#include <cstdint>
#include <string_view>

namespace rilo {

// Levenshtein distance (unit costs, no transposition) between the lower-cased
// texts, counted in grapheme clusters compared by canonical equivalence.
[[nodiscard]] std::int64_t levenshteinDistance(std::string_view first, std::string_view second);

// True when the distance is at most `maxDistance`; a negative bound never matches.
[[nodiscard]] bool fuzzyMatches(std::string_view first, std::string_view second, std::int64_t maxDistance);

}  // namespace rilo
