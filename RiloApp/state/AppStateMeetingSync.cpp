// "Save & Sync": the finished meeting's note goes to the web service, which
// is the only place that keeps it, followed by the requests for its summary
// and its scorecard. Everything that grows with the meeting (segment objects,
// raw notes, the character count of the log line) is built on the task
// runner from the note the manager shares, so the main thread only hands over.
#include "RiloApp/state/AppState.h"
#include "RiloApp/state/AppStateInternal.h"
#include "RiloApp/state/MeetingNoteUpload.h"
#include "core/DebugLog.h"
#include "core/UnicodeText.h"

namespace rilo {

void AppState::syncMeetingNote() {
    if (meetingSyncRunning_) return;
    auto note = services_.meetingManager->currentNote().get();
    if (!note) return;
    meetingSyncRunning_ = true;
    phase = Phase::idle;

    offMain<NoteCreation>(
        false,
        [web = services_.apiClient, note](std::stop_token stop) {
            wrenlyLog(meetingSyncLogLine(*note));
            auto upload = meetingNoteUpload(*note);
            std::optional<std::vector<nlohmann::json>> segments;
            if (!upload.segments.empty()) segments = std::move(upload.segments);
            return web->createNote(note->title, upload.rawNotes, note->participants, note->durationSeconds,
                                   note->meetingApp, segments, stop);
        },
        [this, note](Outcome<NoteCreation> outcome) {
            meetingSyncRunning_ = false;
            if (!outcome.value) {
                wrenlyLog("[Wrenly] syncMeetingNote FAILED: " + outcome.error);
                noteUploadFailed(note, outcome.error);
                return;
            }
            noteUploaded(note, *outcome.value);
        });
}

void AppState::noteUploaded(const std::shared_ptr<const MeetingNote>& note, const NoteCreation& created) {
    const auto& noteId = created.id;
    wrenlyLog("[Wrenly] syncMeetingNote: created noteId=" + noteId.value_or("nil"));
    if (!noteId || noteId->empty()) {
        // The status tells a refusing service (500, 413, ...) from one that
        // took the note but gave no identifier.
        const std::string status = " (HTTP status " + std::to_string(created.status) + ")";
        wrenlyLog("[Wrenly] syncMeetingNote: No note ID \u2014 skipping post-processing" + status);
        noteUploadFailed(note, "the service did not return a note identifier" + status);
        return;
    }
    // A meeting that began since keeps its own note.
    auto& meetings = *services_.meetingManager;
    if (meetings.currentNote().get() == note) meetings.reset();

    const bool hasTranscript = !unicode_text::trimmed(note->transcript).empty();
    offMain<Done>(
        false,
        [web = services_.apiClient, id = *noteId, hasTranscript](std::stop_token stop) {
            if (hasTranscript) {
                wrenlyLog("[Wrenly] syncMeetingNote: requesting AI summary");
                try {
                    web->requestNoteSummary(id, stop);
                } catch (const std::exception&) {
                    // The summary is the service's to make; the scorecard is asked for regardless.
                }
                wrenlyLog("[Wrenly] syncMeetingNote: summary requested");
            }
            try {
                web->generateScorecard(id, stop);
                wrenlyLog("[Wrenly] syncMeetingNote: scorecard generated");
            } catch (const std::exception& failure) {
                wrenlyLog(std::string("[Wrenly] syncMeetingNote: scorecard failed \u2014 ") + failure.what());
            }
            return Done{};
        },
        [](Outcome<Done>) {});
}

void AppState::noteUploadFailed(const std::shared_ptr<const MeetingNote>& note, const std::string& reason) {
    // The note stays with the meeting manager, and "Save & Sync" is offered
    // again unless the user has moved on meanwhile.
    if (services_.meetingManager->currentNote().get() == note && phase.get() == Phase::idle)
        phase = Phase::meetingComplete;
    const std::string message = "Failed to sync meeting note: " + reason;
    errorMessage = message;
    after(6.0, [this, message] {
        if (errorMessage.get() == message) errorMessage = std::nullopt;
    });
}

}  // namespace rilo
