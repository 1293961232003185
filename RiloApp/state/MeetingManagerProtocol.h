// What the application state needs of the meeting manager: it hands it the
// recorder and the platform engine, starts its detection once per start-up,
// asks it for a detector status line, mirrors its phase and error text, and
// starts, stops and resets recordings. The meeting subsystem puts its manager
// behind this; NullMeetingManager stands in until it does, and in tests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RiloApp/state/LiveAssistItem.h"
#include "meeting/CalendarEvent.h"
#include "meeting/MeetingNote.h"
#include "meeting/MeetingPhase.h"
#include "meeting/SignInIdentity.h"
#include "meeting/TranscriptSegment.h"
#include "platform/foundation/Published.h"

namespace rilo {

class RecorderPort;
class SpeechEngineProtocol;

class MeetingManagerProtocol {
public:
    using Phase = MeetingPhase;

    virtual ~MeetingManagerProtocol() = default;

    // Keeps both for the "You" side and the batch transcription at stop.
    virtual void configure(RecorderPort& audioRecorder, SpeechEngineProtocol& speechEngine) = 0;
    // Starts calendar access, call detection and the meeting triggers; calls
    // `completion` on the main thread when done. Never fails.
    virtual void initialize(std::function<void()> completion) = 0;
    // Writes one "[MeetingManager] Detector: running=..." status line.
    virtual void logDetectorState() = 0;

    [[nodiscard]] virtual platform::Published<Phase>& phase() = 0;
    [[nodiscard]] virtual platform::Published<std::optional<std::string>>& errorMessage() = 0;
    [[nodiscard]] virtual platform::Published<std::shared_ptr<const MeetingNote>>& currentNote() = 0;

    virtual void startRecording() = 0;
    virtual void stopRecording() = 0;
    virtual void reset() = 0;
    // Who is signed in, once known (the account may stay unknown): the
    // meetings kept for that sign-in are offered, and one of another account
    // is ended and removed. On the main thread.
    virtual void accountIdentified(const SignInIdentity& /*identity*/) {}

    // The calendar event whose start moved the phase to detected: what the
    // floating banner shows of it and what live assist sends along.
    struct DetectedEvent {
        std::string title;
        std::chrono::system_clock::time_point startDate;
        std::vector<std::string> participants{};
        bool operator==(const DetectedEvent&) const = default;
    };

    // The running meeting's transcript, one "speaker: text" line per segment;
    // empty at rest. A manager that records nothing keeps it empty.
    [[nodiscard]] virtual platform::Published<std::string>& liveTranscript() { return noTranscript_; }

    // The one-line status of the manager's own phase ("No active meeting",
    // "Recording • 0:05", ...).
    [[nodiscard]] virtual std::string statusText() const { return "No active meeting"; }
    // The display name of the call application that was detected; none at rest.
    [[nodiscard]] virtual std::optional<std::string> detectedApp() const { return std::nullopt; }
    // The calendar event that was detected; none at rest.
    [[nodiscard]] virtual std::optional<DetectedEvent> detectedEvent() const { return std::nullopt; }
    // Drops the current detection (a detected application is not offered
    // again for a while) and returns the manager to idle. The application
    // state's phase is left to the caller.
    virtual void dismissDetection() {}
    // The latest mean levels of the two recorded sides, 0 to 1.
    [[nodiscard]] virtual float systemAudioLevel() const { return 0; }
    [[nodiscard]] virtual float micAudioLevel() const { return 0; }
    // Seconds since the running recording started; 0 at rest.
    [[nodiscard]] virtual double recordingDuration() const { return 0; }
    // The running meeting's merged segments, oldest first. Read on the main
    // thread, by reference: a two-hour meeting has thousands of them.
    [[nodiscard]] virtual const std::vector<TranscriptSegment>& liveTimeline() const { return noTimeline_; }
    // The first of today's events that starts after now; none when there is none.
    [[nodiscard]] virtual std::optional<CalendarEvent> nextEvent() const { return std::nullopt; }
    // Calls `changed` after every change of a value the meeting views show
    // (the status line, levels, detection, note, the calendar's events), and
    // at each of the calendar's checks, since the next event and its minutes
    // move with the clock; on the thread that made it, until the returned
    // subscriptions end.
    [[nodiscard]] virtual std::vector<platform::Subscription> observeChanges(std::function<void()> changed) {
        (void)changed;
        return {};
    }

private:
    platform::Published<std::string> noTranscript_{std::string()};
    std::vector<TranscriptSegment> noTimeline_;
};

// The live-assist service of a meeting, created by the first initialize() and
// kept for the life of the process; the meeting panel and the overlay read
// its suggestions and state through this.
class LiveAssistServiceProtocol {
public:
    virtual ~LiveAssistServiceProtocol() = default;

    // Newest first, at most ten.
    [[nodiscard]] virtual platform::Published<std::vector<LiveAssistItem>>& items() = 0;
    // True while a meeting is being recorded.
    [[nodiscard]] virtual platform::Published<bool>& isActive() = 0;
    // True while a request is out.
    [[nodiscard]] virtual platform::Published<bool>& isLoading() = 0;
    // The description of the latest failed request; none once the next starts.
    [[nodiscard]] virtual platform::Published<std::optional<std::string>>& lastError() = 0;

    // Removes every item with this identifier; the rest keep their order.
    virtual void dismissItem(const platform::Uuid& id) = 0;
    // Drops every item and forgets what was last sent.
    virtual void clearItems() = 0;
};

// A meeting manager that detects nothing and records nothing: phase idle,
// no error, no note. Used until the meeting subsystem is wired in.
class NullMeetingManager final : public MeetingManagerProtocol {
public:
    void configure(RecorderPort&, SpeechEngineProtocol&) override {}
    void initialize(std::function<void()> completion) override {
        if (completion) completion();
    }
    void logDetectorState() override {}
    platform::Published<Phase>& phase() override { return phase_; }
    platform::Published<std::optional<std::string>>& errorMessage() override { return errorMessage_; }
    platform::Published<std::shared_ptr<const MeetingNote>>& currentNote() override { return currentNote_; }
    void startRecording() override {}
    void stopRecording() override {}
    void reset() override {
        phase_ = Phase::idle;
        errorMessage_ = std::nullopt;
        currentNote_ = nullptr;
    }

private:
    platform::Published<Phase> phase_{Phase::idle};
    platform::Published<std::optional<std::string>> errorMessage_{std::nullopt};
    platform::Published<std::shared_ptr<const MeetingNote>> currentNote_{nullptr};
};

}  // namespace rilo
