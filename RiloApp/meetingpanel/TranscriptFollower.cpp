// Row texts, colours and the difference between two looks at the timeline.
#include "RiloApp/meetingpanel/TranscriptFollower.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace rilo {

namespace {

bool sameSegment(const TranscriptSegment& a, const TranscriptSegment& b) {
    return a.speaker == b.speaker && a.content == b.content && a.timestampSeconds == b.timestampSeconds;
}

// The first segment may still be growing; its speaker and start stay.
bool sameStart(const TranscriptSegment& a, const TranscriptSegment& b) {
    return a.speaker == b.speaker && a.timestampSeconds == b.timestampSeconds;
}

}  // namespace

std::string TranscriptRowContent::formattedTime(double seconds) {
    // Converting a non-finite or out-of-range double to an integer is undefined.
    if (!std::isfinite(seconds) || seconds < 0 || seconds >= static_cast<double>(std::numeric_limits<long long>::max()))
        seconds = 0;
    const auto whole = static_cast<long long>(seconds);
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

TranscriptRowContent TranscriptRowContent::of(const TranscriptSegment& segment) {
    return TranscriptRowContent{segment.speaker, formattedTime(segment.timestampSeconds), segment.content,
                                segment.speaker == "Them" ? SpeakerColour::orange : SpeakerColour::blue};
}

TranscriptFollower::Update TranscriptFollower::update(const std::vector<TranscriptSegment>& timeline) {
    Update result;
    const std::size_t count = timeline.size();
    result.showsPlaceholder = count == 0;
    result.scrollsToLast = looked_ && count != shown_ && count > 0;
    // Only the last segment ever changes in place; a shrunken timeline or a
    // different first segment means a new recording, shown afresh.
    const bool sameRecording = count >= shown_ && (shown_ == 0 || sameStart(timeline.front(), first_));
    result.keptRows = sameRecording ? shown_ : 0;
    if (result.keptRows > 0 && !sameSegment(timeline[result.keptRows - 1], last_))
        result.changedLastKept = TranscriptRowContent::of(timeline[result.keptRows - 1]);
    result.appended.reserve(count - result.keptRows);
    for (std::size_t i = result.keptRows; i < count; ++i)
        result.appended.push_back(TranscriptRowContent::of(timeline[i]));
    looked_ = true;
    shown_ = count;
    first_ = count > 0 ? timeline.front() : TranscriptSegment{};
    last_ = count > 0 ? timeline.back() : TranscriptSegment{};
    return result;
}

}  // namespace rilo
