// What every assistant card shows of the meeting itself at one moment: who
// spoke last, the other party's latest words and the elapsed recording time.
// It is the same for all cards, so the tab works it out once per change of
// the meeting manager, reading the live timeline in place.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "meeting/TranscriptSegment.h"

namespace rilo {

// The speaker label of the other party, on cards and notes alike.
inline constexpr const char* otherPartyLabel = "Them";

struct MeetingMoment {
    // True when the timeline is empty or its last segment is the other party's.
    bool otherPartySpokeLast = true;
    // The text of the last segment of the other party; none when they have
    // not spoken.
    std::optional<std::string> otherPartyWords;
    std::string elapsed;  // "%d:%02d"

    bool operator==(const MeetingMoment&) const = default;
};

// Scans `timeline` backwards only as far as the other party's last segment.
[[nodiscard]] MeetingMoment meetingMoment(const std::vector<TranscriptSegment>& timeline, double recordingDuration);

}  // namespace rilo
