#include "RiloApp/liveassist/CardListScroll.h"

namespace rilo {

bool CardListScroll::shouldScrollToTop(std::size_t count) noexcept {
    if (count == 0) {
        shownCount_.reset();
        return false;
    }
    const bool scroll = shownCount_.has_value() && *shownCount_ != count;
    shownCount_ = count;
    return scroll;
}

}  // namespace rilo
