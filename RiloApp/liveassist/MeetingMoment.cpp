// The meeting's present state as the assistant cards show it.
#include "RiloApp/liveassist/MeetingMoment.h"

#include "RiloApp/liveassist/SuggestionCardModel.h"

namespace rilo {

MeetingMoment meetingMoment(const std::vector<TranscriptSegment>& timeline, double recordingDuration) {
    MeetingMoment moment;
    moment.otherPartySpokeLast = timeline.empty() || timeline.back().speaker == otherPartyLabel;
    for (auto segment = timeline.rbegin(); segment != timeline.rend(); ++segment) {
        if (segment->speaker == otherPartyLabel) {
            moment.otherPartyWords = segment->content;
            break;
        }
    }
    moment.elapsed = elapsedText(recordingDuration);
    return moment;
}

}  // namespace rilo
