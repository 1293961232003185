// Only the last segment of the timeline ever changes, so each update compares
// that one segment with what was journalled and appends what is new: the cost
// of an update does not grow with the meeting.
#include "meeting/MeetingJournalWriter.h"

#include "service/RiloAPIClient.h"

namespace rilo {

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
        // The meeting belongs to the account that recorded it.
        account_.reset();
        manager_.reset();
        forgetMeeting();
    }));
}

void MeetingJournalWriter::accountIdentified(const std::optional<std::string>& account) {
    account_ = account;
    if (!account) return;  // nothing is offered and nothing removed while the account is unknown
    const MeetingPhase phase = manager_.phase.get();
    if (ownsJournal_) {
        if (meetingAccount_ && *meetingAccount_ != *account) {
            // Another account signed in over the one that recorded it.
            manager_.reset();
            forgetMeeting();
            return;
        }
        if (!meetingAccount_) {
            // Recorded before the account was known, with no sign-out since: this account's.
            meetingAccount_ = account;
            if (const auto note = manager_.currentNote.get()) {
                journal_.keepNote(*note, meetingAccount_);
            } else {
                journalledMetadata_ = metadata();
                journal_.updateMetadata(journalledMetadata_);
            }
        }
        return;
    }
    auto kept = journal_.recover();
    if (!kept) return;
    if (!kept->account) {
        if (log_)
            log_("[MeetingJournal] A meeting kept from an earlier run names no account; it stays on disk unoffered");
        return;
    }
    if (*kept->account != *account) {
        journal_.discard();
        return;
    }
    if (phase != MeetingPhase::idle && phase != MeetingPhase::detected) return;
    meetingAccount_ = account;
    ownsJournal_ = true;
    manager_.currentNote = std::make_shared<const MeetingNote>(std::move(kept->note));
    manager_.phase = MeetingPhase::complete;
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
    return metadata;
}

void MeetingJournalWriter::phaseChanged(MeetingPhase phase) {
    switch (phase) {
        case MeetingPhase::recording:
            if (recording_) return;
            recording_ = true;
            ownsJournal_ = true;
            meetingAccount_ = account_;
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
        // The timeline started over: so does the journal.
        journalledSegments_ = 0;
        journalledLastContent_.clear();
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
        journal_.keepNote(*note, meetingAccount_);
        return;
    }
    const MeetingPhase phase = manager_.phase.get();
    if (ownsJournal_ && phase != MeetingPhase::recording && phase != MeetingPhase::processing) forgetMeeting();
}

void MeetingJournalWriter::forgetMeeting() {
    journal_.discard();
    ownsJournal_ = false;
    meetingAccount_.reset();
}

void MeetingJournalWriter::metadataChanged() {
    if (!recording_) return;
    auto now = metadata();
    if (now == journalledMetadata_) return;
    journalledMetadata_ = std::move(now);
    journal_.updateMetadata(journalledMetadata_);
}

}  // namespace rilo
