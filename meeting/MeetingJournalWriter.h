// Keeps the meeting manager's meeting in its journal by watching what the
// manager publishes, so that the recording code itself knows nothing of it: a
// recording begins a journal with the meeting's metadata, every change of the
// live timeline appends what changed, the finished note replaces it, and the
// note's end (synced, dismissed, a recording thrown away) removes it. Signing
// out ends the meeting and removes its journal, so that no note is offered to
// another account. At start a leftover journal's note becomes the manager's
// finished note, which the application offers to "Save & Sync".
//
// Confined to the manager's (main) thread, like the manager.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "meeting/MeetingJournal.h"
#include "meeting/MeetingManager.h"
#include "platform/foundation/NotificationCenter.h"

namespace rilo {

class MeetingJournalWriter {
public:
    // Offers the note of a leftover journal first, when the manager is at
    // rest, then follows the manager.
    MeetingJournalWriter(MeetingManager& manager, MeetingJournal& journal, platform::NotificationCenter& notifications);
    MeetingJournalWriter(const MeetingJournalWriter&) = delete;
    MeetingJournalWriter& operator=(const MeetingJournalWriter&) = delete;

private:
    void phaseChanged(MeetingPhase phase);
    void timelineChanged();
    void noteChanged(const std::shared_ptr<const MeetingNote>& note);
    void metadataChanged();
    [[nodiscard]] MeetingJournal::Metadata metadata() const;

    MeetingManager& manager_;
    MeetingJournal& journal_;
    bool recording_ = false;
    std::size_t journalledSegments_ = 0;
    std::string journalledLastContent_;
    MeetingJournal::Metadata journalledMetadata_;
    std::vector<platform::Subscription> subscriptions_;
};

}  // namespace rilo
