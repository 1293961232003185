// When the assistant tab's card list jumps back to its newest card: only when
// the number of cards changes while the list is on screen. The first card
// (which replaces the empty state with a new list) and a tab opened onto
// existing cards stay where they are, and so does a full list whose oldest
// card made way for a new one.
#pragma once

#include <cstddef>
#include <optional>

namespace rilo {

class CardListScroll {
public:
    // Takes the count of items at each evaluation; true when the list should
    // scroll to its first card now.
    [[nodiscard]] bool shouldScrollToTop(std::size_t count) noexcept;

private:
    std::optional<std::size_t> shownCount_;  // none while the empty state shows
};

}  // namespace rilo
