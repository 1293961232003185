// Keeps the meeting manager's meeting in its journal by watching what the
// manager publishes, so that the recording code itself knows nothing of it: a
// recording begins a journal with the meeting's metadata, every change of the
// live timeline appends what changed, the finished note replaces it, and the
// note's end (synced, dismissed, a recording thrown away) removes it.
//
// A meeting belongs to the account that recorded it, which the journal names.
// The user's own sign-out ends the meeting and removes its journal. A journal
// left by an earlier run waits until the signed-in account is known: that
// account's meeting becomes the manager's finished note, which the
// application offers to "Save & Sync"; another account's is removed; one
// whose account was never known is kept on disk and offered to no one. A
// session that merely ended (refused or expired) removes nothing.
//
// Confined to the manager's (main) thread, like the manager.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "meeting/MeetingJournal.h"
#include "meeting/MeetingManager.h"
#include "platform/foundation/NotificationCenter.h"

namespace rilo {

class MeetingJournalWriter {
public:
    // Follows the manager; a leftover journal is read once the account is known.
    using Log = std::function<void(const std::string&)>;
    MeetingJournalWriter(MeetingManager& manager, MeetingJournal& journal, platform::NotificationCenter& notifications,
                         Log log = {});
    MeetingJournalWriter(const MeetingJournalWriter&) = delete;
    MeetingJournalWriter& operator=(const MeetingJournalWriter&) = delete;

    // The account now signed in, as the web service names it; nullopt when it
    // cannot be known. Offers that account's kept meeting when the manager is
    // at rest, and ends and removes a meeting of another account.
    void accountIdentified(const std::optional<std::string>& account);

private:
    void phaseChanged(MeetingPhase phase);
    void timelineChanged();
    void noteChanged(const std::shared_ptr<const MeetingNote>& note);
    void metadataChanged();
    // The meeting is over for good: its journal goes, and so does its account.
    void forgetMeeting();
    [[nodiscard]] MeetingJournal::Metadata metadata() const;

    MeetingManager& manager_;
    MeetingJournal& journal_;
    Log log_;
    std::optional<std::string> account_;  // the signed-in account, when known
    // The account of the meeting this process holds (recording, processing
    // or a note not yet synced), when it is known.
    std::optional<std::string> meetingAccount_;
    // The file holds this run's meeting (begun or offered here); a meeting
    // left by an earlier run is not this run's to remove as it goes idle.
    bool ownsJournal_ = false;
    bool recording_ = false;
    std::size_t journalledSegments_ = 0;
    std::string journalledLastContent_;
    MeetingJournal::Metadata journalledMetadata_;
    std::vector<platform::Subscription> subscriptions_;
};

}  // namespace rilo
