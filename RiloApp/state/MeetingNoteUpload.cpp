#include "RiloApp/state/MeetingNoteUpload.h"

#include <cmath>

#include "core/UnicodeText.h"

namespace rilo {

namespace {

// Truncated toward zero; a duration that is no finite number counts as none.
long long wholeNumber(double value) {
    if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return 0;
    return static_cast<long long>(std::trunc(value));
}

}  // namespace

MeetingNoteUpload meetingNoteUpload(const MeetingNote& note) {
    MeetingNoteUpload upload;
    upload.segments.reserve(note.segments.size());
    for (const auto& segment : note.segments)
        upload.segments.push_back(nlohmann::json::object({{"speaker", segment.speaker},
                                                          {"content", segment.content},
                                                          {"timestampSeconds", segment.timestampSeconds}}));

    std::string& raw = upload.rawNotes;
    raw.reserve(note.transcript.size() + 256);
    raw += "Participants: ";
    for (std::size_t i = 0; i < note.participants.size(); ++i) {
        if (i > 0) raw += ", ";
        raw += note.participants[i];
    }
    raw += "\nDuration: " + std::to_string(wholeNumber(note.durationSeconds / 60)) + " minutes\nApp: ";
    raw += note.meetingApp.value_or("Unknown");
    raw += "\n\n--- Transcript ---\n";
    raw += note.transcript;
    return upload;
}

std::string meetingSyncLogLine(const MeetingNote& note) {
    return "[Wrenly] syncMeetingNote: '" + note.title + "' \u2014 " +
           std::to_string(unicode_text::characterCount(note.transcript)) + " chars, " +
           std::to_string(note.segments.size()) + " segments, " + std::to_string(wholeNumber(note.durationSeconds)) +
           "s";
}

}  // namespace rilo
