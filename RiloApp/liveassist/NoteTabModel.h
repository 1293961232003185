// What the note tab shows, apart from any drawing: the suggestions and
// answers among the live-assist items, whether the tab is still empty, and
// whether it explains that the notes come at the end of the meeting.
#pragma once

#include <string>
#include <vector>

#include "RiloApp/state/LiveAssistItem.h"
#include "meeting/TranscriptSegment.h"

namespace rilo {

// True for the types the notes collect ("suggestion" and "answer", exactly).
[[nodiscard]] bool isNoteType(const std::string& type) noexcept;

struct NoteTabContent {
    // Neither a timeline segment nor an item yet.
    bool showsEmptyState = true;
    // The shown items, in the service's order (newest first); they point into
    // the list they were chosen from.
    std::vector<const LiveAssistItem*> entries;
    // No items at all, but a transcript: the notes come at the meeting's end.
    bool showsExplanation = false;
};

// `hasTranscript`: the live transcript is not empty.
[[nodiscard]] NoteTabContent noteTabContent(const std::vector<TranscriptSegment>& timeline,
                                            const std::vector<LiveAssistItem>& items, bool hasTranscript);

}  // namespace rilo
