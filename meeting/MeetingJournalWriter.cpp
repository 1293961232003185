// Only the last segment of the timeline ever changes, so each update compares
// that one segment with what was journalled and appends what is new: the cost
// of an update does not grow with the meeting.
#include "meeting/MeetingJournalWriter.h"

#include "core/JsonFields.h"
#include "service/RiloAPIClient.h"

namespace rilo {

namespace {

std::string dayOf(std::chrono::system_clock::time_point time) {
    return json_fields::encodeTime(time).get<std::string>().substr(0, 10);
}

}  // namespace

MeetingJournalWriter::MeetingJournalWriter(MeetingManager& manager, MeetingJournal& journal,
                                           platform::NotificationCenter& notifications, Log log)
    : manager_(manager), journal_(journal), log_(std::move(log)) {
    subscriptions_.push_back(manager_.phase.subscribe([this](MeetingPhase phase) { phaseChanged(phase); }));
    subscriptions_.push_back(manager_.liveTranscript.subscribe([this](const std::string&) { timelineChanged(); }));
    subscriptions_.push_back(
        manager_.currentNote.subscribe([this](const std::shared_ptr<const MeetingNote>& note) { noteChanged(note); }));
    subscriptions_.push_back(manager_.detectedEvent.subscribe([this](const auto&) { metadataChanged(); }));
    subscriptions_.push_back(manager_.detectedApp.subscribe([this](const auto&) { metadataChanged(); }));
    subscriptions_.push_back(notifications.addObserver(wrenlySignedOut, [this](const platform::Notification&) {
        // The meeting belongs to the account that recorded it, and so do the ones it left waiting.
        // A meeting in the file that this run did not record or take up is someone's kept one:
        // it goes below if it is the signed-out sign-in's, and stays otherwise.
        const auto signedOut = identity_;
        identity_.reset();
        manager_.reset();
        if (ownsJournal_) forgetMeeting();
        if (!signedOut) return;
        for (const auto& kept : journal_.keptMeetings()) {
            if (!belongsTo(kept.meeting, *signedOut)) continue;
            journal_.drop(kept.file);
            if (log_)
                log_("[MeetingJournal] Removed a kept meeting of the account that signed out: " + kept.file.string());
        }
    }));
}

void MeetingJournalWriter::accountIdentified(const SignInIdentity& identity) {
    identity_ = identity;
    if (ownsJournal_) {
        const bool anotherAccount = meetingAccount_ && identity.account && *meetingAccount_ != *identity.account;
        const bool anotherSignIn =
            !meetingAccount_ && meetingSignIn_ && identity.signIn && *meetingSignIn_ != *identity.signIn;
        if (anotherAccount) {
            manager_.reset();
            forgetMeeting();
            return;
        }
        if (anotherSignIn) {
            // Whose it is cannot be told: it stays on disk, offered to no one, until its time is up.
            leaveMeetingKept();
            offerKeptMeeting();
            return;
        }
        if ((!meetingAccount_ && identity.account) || (!meetingSignIn_ && identity.signIn)) {
            // Recorded before the sign-in was known, with no sign-out since: this sign-in's.
            if (!meetingAccount_) meetingAccount_ = identity.account;
            if (!meetingSignIn_) meetingSignIn_ = identity.signIn;
            if (const auto note = manager_.currentNote.get()) {
                journal_.keepNote(*note, meetingAccount_, meetingSignIn_);
            } else {
                journalledMetadata_ = metadata();
                journal_.updateMetadata(journalledMetadata_);
            }
        }
        return;
    }
    offerKeptMeeting();
}

bool MeetingJournalWriter::belongsTo(const MeetingJournal::Recovered& meeting, const SignInIdentity& identity) const {
    if (meeting.account && identity.account) return *meeting.account == *identity.account;
    if (meeting.signIn) return identity.signIn && *meeting.signIn == *identity.signIn;
    return !meeting.account && identity.takesUnmarkedMeetings;
}

void MeetingJournalWriter::offerKeptMeeting() {
    if (!identity_ || ownsJournal_) return;
    const MeetingPhase phase = manager_.phase.get();
    if (phase != MeetingPhase::idle && phase != MeetingPhase::detected) return;
    const auto now = std::chrono::system_clock::now();
    for (auto& kept : journal_.keptMeetings()) {
        const auto& meeting = kept.meeting;
        if (now - meeting.note.endTime > keptFor) {
            journal_.drop(kept.file);
            if (log_)
                log_("[MeetingJournal] Removed a meeting kept since " + dayOf(meeting.note.endTime) +
                     ": no account took it within 30 days");
            continue;
        }
        if (meeting.account && identity_->account && *meeting.account != *identity_->account) {
            journal_.drop(kept.file);  // another account's
            continue;
        }
        if (!belongsTo(meeting, *identity_) || !journal_.take(kept.file)) continue;
        meetingAccount_ = meeting.account ? meeting.account : identity_->account;
        meetingSignIn_ = identity_->signIn;
        ownsJournal_ = true;
        manager_.currentNote = std::make_shared<const MeetingNote>(std::move(kept.meeting.note));
        manager_.phase = MeetingPhase::complete;
        return;
    }
}

MeetingJournal::Metadata MeetingJournalWriter::metadata() const {
    MeetingJournal::Metadata metadata;
    const auto event = manager_.detectedEvent.get();
    const auto app = manager_.detectedApp.get();
    metadata.title = event ? event->title : app ? app->appName + " Call" : "Meeting";
    if (event) metadata.participants = event->participants;
    if (app) metadata.meetingApp = app->appName;
    metadata.startTime = journalledMetadata_.startTime;
    metadata.account = meetingAccount_;
    metadata.signIn = meetingSignIn_;
    return metadata;
}

void MeetingJournalWriter::phaseChanged(MeetingPhase phase) {
    switch (phase) {
        case MeetingPhase::recording:
            if (recording_) return;
            recording_ = true;
            ownsJournal_ = true;
            meetingAccount_ = identity_ ? identity_->account : std::nullopt;
            meetingSignIn_ = identity_ ? identity_->signIn : std::nullopt;
            journalledSegments_ = 0;
            journalledLastContent_.clear();
            journalledMetadata_.startTime = std::chrono::system_clock::now();
            journalledMetadata_ = metadata();
            journal_.begin(journalledMetadata_);
            return;
        case MeetingPhase::processing: return;  // texts still arrive while the recognisers finish
        case MeetingPhase::error:
            // A timeline that found no note is kept for the next start; an empty one is not worth it.
            recording_ = false;
            if (ownsJournal_ && journalledSegments_ == 0 && !manager_.currentNote.get()) forgetMeeting();
            return;
        case MeetingPhase::idle:
            recording_ = false;
            if (ownsJournal_ && !manager_.currentNote.get()) forgetMeeting();
            return;
        case MeetingPhase::detected:
        case MeetingPhase::complete: recording_ = false; return;
    }
}

void MeetingJournalWriter::timelineChanged() {
    if (!recording_) return;
    const auto& timeline = manager_.liveTimeline;
    if (timeline.size() < journalledSegments_) {
        // The timeline started over: so does this meeting's journal.
        journalledSegments_ = 0;
        journalledLastContent_.clear();
        journal_.discard();
        journal_.begin(journalledMetadata_);
    }
    if (journalledSegments_ > 0) {
        const std::string& content = timeline[journalledSegments_ - 1].content;
        if (content != journalledLastContent_) {
            if (content.starts_with(journalledLastContent_))
                journal_.lastSegmentExtended(content.substr(journalledLastContent_.size()));
            else
                journal_.lastSegmentReplaced(content);
        }
    }
    for (std::size_t index = journalledSegments_; index < timeline.size(); ++index)
        journal_.segmentAdded(timeline[index]);
    journalledSegments_ = timeline.size();
    if (!timeline.empty()) journalledLastContent_ = timeline.back().content;
}

void MeetingJournalWriter::noteChanged(const std::shared_ptr<const MeetingNote>& note) {
    if (note) {
        recording_ = false;
        journal_.keepNote(*note, meetingAccount_, meetingSignIn_);
        return;
    }
    const MeetingPhase phase = manager_.phase.get();
    if (ownsJournal_ && phase != MeetingPhase::recording && phase != MeetingPhase::processing) forgetMeeting();
}

void MeetingJournalWriter::forgetMeeting() {
    journal_.discard();
    ownsJournal_ = false;
    meetingAccount_.reset();
    meetingSignIn_.reset();
    // Not inside the manager's change: its other observers have yet to see it.
    manager_.scheduler().post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) offerKeptMeeting();
    });
}

void MeetingJournalWriter::leaveMeetingKept() {
    ownsJournal_ = false;
    recording_ = false;
    meetingAccount_.reset();
    meetingSignIn_.reset();
    manager_.reset();
}

void MeetingJournalWriter::metadataChanged() {
    if (!recording_) return;
    auto now = metadata();
    if (now == journalledMetadata_) return;
    journalledMetadata_ = std::move(now);
    journal_.updateMetadata(journalledMetadata_);
}

}  // namespace rilo
