// Keeps the transcript tab in step with the meeting's live timeline at the
// cost of what changed only: it remembers how many rows are shown and the
// last of them, and tells the view which rows to add, whether the last shown
// one grew, and whether to follow the newest row (only when the number of
// segments changed, never at the first look). A new recording's timeline is
// shown afresh.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "RiloApp/meetingpanel/TranscriptRowContent.h"
#include "meeting/TranscriptSegment.h"

namespace rilo {

class TranscriptFollower {
public:
    struct Update {
        bool showsPlaceholder = true;
        std::size_t keptRows = 0;                             // rows already shown that stay
        std::optional<TranscriptRowContent> changedLastKept;  // new content of row keptRows - 1
        std::vector<TranscriptRowContent> appended;           // rows after the kept ones
        bool scrollsToLast = false;
    };

    [[nodiscard]] Update update(const std::vector<TranscriptSegment>& timeline);
    [[nodiscard]] std::size_t shownRows() const { return shown_; }

private:
    bool looked_ = false;
    std::size_t shown_ = 0;
    TranscriptSegment first_;
    TranscriptSegment last_;
};

}  // namespace rilo
