// One row of the meeting panel's transcript as it is shown: the speaker as
// stored, in orange for the other side ("Them") and blue for anyone else, the
// segment's time from the start of the recording, and its text.
#pragma once

#include <string>

#include "meeting/TranscriptSegment.h"

namespace rilo {

enum class SpeakerColour { orange, blue };

struct TranscriptRowContent {
    std::string speaker;
    std::string time;
    std::string content;
    SpeakerColour colour = SpeakerColour::blue;
    bool operator==(const TranscriptRowContent&) const = default;

    [[nodiscard]] static TranscriptRowContent of(const TranscriptSegment& segment);
    // "m:ss", the minutes never wrapped into hours.
    [[nodiscard]] static std::string formattedTime(double seconds);
};

}  // namespace rilo
