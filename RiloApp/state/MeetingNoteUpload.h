// What "Save & Sync" sends of a finished meeting besides the note's plain
// fields: one object per transcript segment and the raw notes text that heads
// the note on the service.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "meeting/MeetingNote.h"

namespace rilo {

struct MeetingNoteUpload {
    // {"speaker", "content", "timestampSeconds"} each, in timeline order.
    std::vector<nlohmann::json> segments;
    // Participants, whole minutes, the meeting application ("Unknown" when
    // none) and the whole transcript.
    std::string rawNotes;
};

[[nodiscard]] MeetingNoteUpload meetingNoteUpload(const MeetingNote& note);

// "[Wrenly] syncMeetingNote: '<title>' — <characters> chars, <n> segments, <whole seconds>s".
[[nodiscard]] std::string meetingSyncLogLine(const MeetingNote& note);

}  // namespace rilo
