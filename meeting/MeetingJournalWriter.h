// Keeps the meeting manager's meeting in its journal by watching what the
// manager publishes, so that the recording code itself knows nothing of it: a
// recording begins a journal with the meeting's metadata, every change of the
// live timeline appends what changed, the finished note replaces it, and the
// note's end (synced, dismissed, a recording thrown away) removes it.
//
// A meeting belongs to the account that recorded it and to the sign-in it
// was recorded under, which the journal names. The user's own sign-out ends
// this run's meeting and removes its journal and every kept meeting of that
// account or sign-in; a meeting kept for anyone else stays, wherever it is.
// Meetings kept by earlier runs wait until the sign-in is known:
// its own become the manager's finished note one after the other, newest
// first, each once the one before is synced or dismissed, and the
// application offers each to "Save & Sync"; another account's are removed;
// one whose account is unknown is its sign-in's, and after another sign-in
// it stays unoffered. Journals from before sign-ins were named go to the
// first start that continues the stored session. Whatever waits longer than
// `keptFor` is removed. A session that merely ended (refused or expired)
// removes nothing.
//
// Confined to the manager's (main) thread, like the manager.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "meeting/MeetingJournal.h"
#include "meeting/MeetingManager.h"
#include "meeting/SignInIdentity.h"
#include "platform/foundation/NotificationCenter.h"

namespace rilo {

class MeetingJournalWriter {
public:
    // Follows the manager; a leftover journal is read once the account is known.
    using Log = std::function<void(const std::string&)>;
    // How long a kept meeting waits for its account, counted from its end.
    static constexpr auto keptFor = std::chrono::days(30);
    MeetingJournalWriter(MeetingManager& manager, MeetingJournal& journal, platform::NotificationCenter& notifications,
                         Log log = {});
    MeetingJournalWriter(const MeetingJournalWriter&) = delete;
    MeetingJournalWriter& operator=(const MeetingJournalWriter&) = delete;

    // Who is now signed in (the account may be unknown). Offers that
    // sign-in's newest kept meeting when the manager is at rest, and ends and
    // removes a meeting of another account.
    void accountIdentified(const SignInIdentity& identity);

private:
    void phaseChanged(MeetingPhase phase);
    void timelineChanged();
    void noteChanged(const std::shared_ptr<const MeetingNote>& note);
    void metadataChanged();
    // The meeting is over for good: its journal goes, and so does its owner;
    // the next kept meeting is offered after the manager's change is through.
    void forgetMeeting();
    // The meeting stays on disk for the sign-in that recorded it, out of the manager.
    void leaveMeetingKept();
    void offerKeptMeeting();
    [[nodiscard]] bool belongsTo(const MeetingJournal::Recovered& meeting, const SignInIdentity& identity) const;
    [[nodiscard]] MeetingJournal::Metadata metadata() const;

    MeetingManager& manager_;
    MeetingJournal& journal_;
    Log log_;
    std::optional<SignInIdentity> identity_;  // who is signed in, once known
    // The owner of the meeting this process holds (recording, processing or
    // a note not yet synced), as far as it is known.
    std::optional<std::string> meetingAccount_;
    std::optional<std::string> meetingSignIn_;
    // The file holds this run's meeting (begun or offered here); a meeting
    // left by an earlier run is not this run's to remove as it goes idle.
    bool ownsJournal_ = false;
    bool recording_ = false;
    std::size_t journalledSegments_ = 0;
    std::string journalledLastContent_;
    MeetingJournal::Metadata journalledMetadata_;
    std::vector<platform::Subscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for work posted to the scheduler
};

}  // namespace rilo
