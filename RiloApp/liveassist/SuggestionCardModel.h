// What a suggestion card shows that is decided by its item alone, apart from
// any drawing: the accent by kind of answer, the search row of a knowledge-
// base answer, whether its text is long enough to fold, the confidence
// meter, and the elapsed meeting time every card and note shares. The tab,
// the note list and the overlay draw from these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "RiloApp/state/LiveAssistItem.h"

namespace rilo {

// The colour family of a card, chosen by exact, case-sensitive type: an
// unknown or differently written type falls to `other`.
enum class CardAccent { answer, competitor, objection, other };
[[nodiscard]] CardAccent cardAccent(std::string_view type) noexcept;

// The first three words of `content`, split at U+0020 only, empty words
// dropped, joined with single blanks.
[[nodiscard]] std::string searchQuery(std::string_view content);
// `Searched "<query>"` for a knowledge-base answer; none for any other source.
[[nodiscard]] std::optional<std::string> searchRowText(const LiveAssistItem& item);

// Texts longer than these many user-perceived characters fold behind "More".
inline constexpr std::size_t askCardFoldLength = 150;
inline constexpr std::size_t overlayCardFoldLength = 120;
// True when `content` has more than `length` user-perceived characters; only
// the first `length` + 1 are examined, so a huge text costs no more than that.
[[nodiscard]] bool isLongerThan(std::string_view content, std::size_t length);

// How many of the overlay card's three bars are lit: bar i when
// confidence × 3 > i.
inline constexpr int confidenceBarCount = 3;
[[nodiscard]] int litConfidenceBars(double confidence) noexcept;

// "%d:%02d" of whole minutes (never wrapped into hours) and the remaining
// whole seconds; a negative or unknown duration reads 0:00.
[[nodiscard]] std::string elapsedText(double seconds);

}  // namespace rilo
