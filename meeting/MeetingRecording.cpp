// Starting and stopping a meeting recording. Capture of both sides, the live
// timeline and the note are not wired here yet: a start or stop in the right
// phase leaves everything as it is.
#include "meeting/MeetingManager.h"

namespace rilo {

void MeetingManager::startRecording() {
    const MeetingPhase current = phase.get();
    if (current != MeetingPhase::idle && current != MeetingPhase::detected) {
        log("[MeetingManager] startRecording: wrong phase=" + std::string(rawValue(current)));
        return;
    }
}

void MeetingManager::stopRecording() {
    const MeetingPhase current = phase.get();
    if (current != MeetingPhase::recording) {
        log("[MeetingManager] stopRecording: wrong phase=" + std::string(rawValue(current)));
        return;
    }
}

}  // namespace rilo
