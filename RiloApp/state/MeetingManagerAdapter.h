// Puts the meeting manager behind the port the application state drives. The
// manager borrows the application state's microphone recorder and platform
// engine. With a journal, the manager's meeting is kept on disk until it is
// synced, and a meeting left there by an earlier run is offered once the
// account that recorded it is signed in.
#pragma once

#include <memory>
#include <utility>

#include "RiloApp/state/MeetingManagerProtocol.h"
#include "meeting/MeetingJournal.h"
#include "meeting/MeetingJournalWriter.h"
#include "meeting/MeetingManager.h"
#include "stt/SpeechEngineProtocol.h"

namespace rilo {

class MeetingManagerAdapter final : public MeetingManagerProtocol {
public:
    explicit MeetingManagerAdapter(std::unique_ptr<MeetingManager> manager) : manager_(std::move(manager)) {}
    MeetingManagerAdapter(std::unique_ptr<MeetingManager> manager, std::unique_ptr<MeetingJournal> journal,
                          platform::NotificationCenter& notifications, MeetingJournalWriter::Log log = {})
        : manager_(std::move(manager)),
          journal_(std::move(journal)),
          journalWriter_(std::make_unique<MeetingJournalWriter>(*manager_, *journal_, notifications, std::move(log))) {}

    void configure(RecorderPort& audioRecorder, SpeechEngineProtocol& speechEngine) override {
        manager_->configure(&audioRecorder, &speechEngine);
    }
    void initialize(std::function<void()> completion) override {
        manager_->initialize();
        if (completion) completion();
    }
    void logDetectorState() override { manager_->logDetectorState(); }

    platform::Published<Phase>& phase() override { return manager_->phase; }
    platform::Published<std::optional<std::string>>& errorMessage() override { return manager_->errorMessage; }
    platform::Published<std::shared_ptr<const MeetingNote>>& currentNote() override { return manager_->currentNote; }

    void startRecording() override { manager_->startRecording(); }
    void stopRecording() override { manager_->stopRecording(); }
    void reset() override { manager_->reset(); }
    void accountIdentified(const SignInIdentity& identity) override {
        if (journalWriter_) journalWriter_->accountIdentified(identity);
    }

    [[nodiscard]] std::string statusText() const override { return manager_->statusText(); }
    [[nodiscard]] std::optional<std::string> detectedApp() const override {
        if (auto app = manager_->detectedApp.get()) return app->appName;
        return std::nullopt;
    }
    [[nodiscard]] std::optional<DetectedEvent> detectedEvent() const override {
        if (auto event = manager_->detectedEvent.get())
            return DetectedEvent{event->title, event->startDate, event->participants};
        return std::nullopt;
    }
    void dismissDetection() override { manager_->dismissDetection(); }
    [[nodiscard]] float systemAudioLevel() const override { return manager_->systemAudioLevel.get(); }
    [[nodiscard]] float micAudioLevel() const override { return manager_->micAudioLevel.get(); }
    [[nodiscard]] double recordingDuration() const override { return manager_->recordingDuration.get(); }
    [[nodiscard]] const std::vector<TranscriptSegment>& liveTimeline() const override { return manager_->liveTimeline; }
    [[nodiscard]] std::optional<CalendarEvent> nextEvent() const override {
        return manager_->calendarService().nextEvent();
    }
    [[nodiscard]] std::vector<platform::Subscription> observeChanges(std::function<void()> changed) override {
        std::vector<platform::Subscription> subscriptions;
        auto notify = [changed](const auto&) { changed(); };
        subscriptions.push_back(manager_->phase.subscribe(notify));
        subscriptions.push_back(manager_->systemAudioLevel.subscribe(notify));
        subscriptions.push_back(manager_->micAudioLevel.subscribe(notify));
        subscriptions.push_back(manager_->recordingDuration.subscribe(notify));
        subscriptions.push_back(manager_->detectedEvent.subscribe(notify));
        subscriptions.push_back(manager_->detectedApp.subscribe(notify));
        subscriptions.push_back(manager_->currentNote.subscribe(notify));
        subscriptions.push_back(manager_->calendarService().todayEvents.subscribe(notify));
        subscriptions.push_back(manager_->calendarService().lastCheck.subscribe(notify));
        return subscriptions;
    }
    [[nodiscard]] platform::Published<std::string>& liveTranscript() override { return manager_->liveTranscript; }

    [[nodiscard]] MeetingManager& manager() { return *manager_; }

private:
    std::unique_ptr<MeetingManager> manager_;
    std::unique_ptr<MeetingJournal> journal_;
    std::unique_ptr<MeetingJournalWriter> journalWriter_;  // last: stops watching before the rest goes
};

}  // namespace rilo
