// The note tab's choice of entries and states.
#include "RiloApp/liveassist/NoteTabModel.h"

namespace rilo {

bool isNoteType(const std::string& type) noexcept {
    return type == "suggestion" || type == "answer";
}

NoteTabContent noteTabContent(const std::vector<TranscriptSegment>& timeline, const std::vector<LiveAssistItem>& items,
                              bool hasTranscript) {
    NoteTabContent content;
    content.showsEmptyState = timeline.empty() && items.empty();
    if (content.showsEmptyState) return content;
    for (const auto& item : items)
        if (isNoteType(item.type)) content.entries.push_back(&item);
    content.showsExplanation = items.empty() && hasTranscript;
    return content;
}

}  // namespace rilo
