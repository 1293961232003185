// The meeting state machine of the application, one per process: it reads
// the calendar service's verdicts and the meeting-app detector's calls, moves
// the meeting phase into and out of `detected`, records both sides of a call
// and builds its note. Windows, panels and the application state watch its
// published values (every assignment notifies, an unchanged value too).
//
// It owns the calendar service, the detector and the system-audio capture for
// its whole life and borrows the microphone recorder and the platform speech
// engine. Confined to the scheduler's (main) thread; free of Qt.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "meeting/CalendarEvent.h"
#include "meeting/CalendarService.h"
#include "meeting/DetectedMeetingApp.h"
#include "meeting/MeetingAppDetector.h"
#include "meeting/MeetingNote.h"
#include "meeting/MeetingPhase.h"
#include "meeting/MeetingTrigger.h"
#include "meeting/TranscriptSegment.h"
#include "platform/calendar/EventStore.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class AudioRecorder;
class RiloAPIClient;
class SpeechEngineProtocol;
class SystemAudioCapture;

class MeetingManager {
public:
    using Log = std::function<void(platform::LogLevel, const std::string&)>;
    using DebugLine = std::function<void(const std::string&)>;

    struct Services {
        std::unique_ptr<platform::EventStore> eventStore;
        MeetingAppDetector::Probes detectorProbes;
        // The system log under "Meeting" when empty.
        Log log;
        // One debug line: wrenlyDebugLog under "Meeting" (system log and the
        // bare line in the debug log file) when empty.
        DebugLine debugLine;
        // Where the follow-up requests wait on the network; a thread of the
        // manager's own per request when empty. Their results come back
        // through the scheduler either way.
        std::function<void(std::function<void(std::stop_token)>)> background;
    };

    // At rest: phase idle, nothing detected, no note, no error; the calendar
    // service and the detector are made but start nothing.
    MeetingManager(platform::Scheduler& scheduler, Services services);
    ~MeetingManager();
    MeetingManager(const MeetingManager&) = delete;
    MeetingManager& operator=(const MeetingManager&) = delete;

    platform::Published<MeetingPhase> phase{MeetingPhase::idle};
    platform::Published<float> systemAudioLevel{0};
    platform::Published<float> micAudioLevel{0};
    platform::Published<double> recordingDuration{0};
    platform::Published<std::optional<CalendarEvent>> detectedEvent{std::nullopt};
    platform::Published<std::optional<DetectedMeetingApp>> detectedApp{std::nullopt};
    platform::Published<std::shared_ptr<const MeetingNote>> currentNote{nullptr};
    platform::Published<std::optional<std::string>> errorMessage{std::nullopt};
    platform::Published<bool> isSystemAudioAvailable{false};
    platform::Published<std::string> liveTranscript{std::string()};
    std::vector<TranscriptSegment> liveTimeline;

    [[nodiscard]] CalendarService& calendarService() { return *calendarService_; }
    [[nodiscard]] MeetingAppDetector& appDetector() { return *appDetector_; }

    // Keeps the recorder (the "You" side) and the engine (the batch
    // transcription at stop), replacing earlier ones.
    void configure(AudioRecorder* audioRecorder, SpeechEngineProtocol* speechEngine);
    // Asks for calendar access, starts the detector and subscribes to both;
    // their values are handled on the scheduler's thread. Never fails.
    void initialize();
    // The user declines the detected meeting; its application is skipped for 600 s.
    void dismissDetection();
    // Back to rest after a finished meeting; stops nothing.
    void reset();
    // Stops the clocks, tasks and timers; the published values remain.
    void shutdown();

    void startRecording();
    void stopRecording();
    // One "[MeetingManager] Detector: ..." line for the debug log.
    void logDetectorState();

    // --- Follow-up requests to the web service ------------------------------
    // Each returns at once and calls `completion` on the scheduler's thread
    // (unless the manager has gone). Nothing is sent while no session exists;
    // none of them fails to the caller or touches the phase or error text.
    using TextCompletion = std::function<void(std::optional<std::string>)>;
    // Uploads the current note's segments, then asks for its summary, which is
    // stored in the note (with the action items) while it is still current.
    void generateSummary(const std::string& noteId, RiloAPIClient& apiClient, TextCompletion completion = {});
    void indexToKnowledgeBase(const std::string& noteId, RiloAPIClient& apiClient,
                              std::function<void()> completion = {});
    // A brief for the detected calendar event from the service's chat.
    void getMeetingPrep(RiloAPIClient& apiClient, TextCompletion completion = {});

    [[nodiscard]] bool isRecording() const { return phase.get() == MeetingPhase::recording; }
    [[nodiscard]] std::string statusText() const;

private:
    void handleCalendarTrigger(const MeetingTrigger& trigger);
    void handleAppDetection(bool isInCall);
    void log(const std::string& text);
    // Runs `request` off the main thread and hands its result to `then` on it.
    template <typename Result>
    void followUp(std::function<Result(std::stop_token)> request, std::function<void(Result)> then);

    platform::Scheduler& scheduler_;
    Log systemLog_;
    DebugLine debugLine_;
    std::unique_ptr<CalendarService> calendarService_;
    std::unique_ptr<MeetingAppDetector> appDetector_;
    AudioRecorder* audioRecorder_ = nullptr;
    SpeechEngineProtocol* speechEngine_ = nullptr;
    std::optional<std::string> deepgramKey_;
    bool parakeetAvailable_ = false;
    std::jthread systemLevelTask_;
    std::jthread micLevelTask_;
    std::optional<platform::Subscription> durationTimer_;
    std::optional<platform::TimePoint> recordingStartTime_;
    std::int64_t lastMicCommittedLength_ = 0;
    std::int64_t lastSysCommittedLength_ = 0;
    std::vector<platform::Subscription> cancellables_;
    std::unique_ptr<SystemAudioCapture> systemAudio_;
    std::function<void(std::function<void(std::stop_token)>)> background_;
    struct FollowUpThread {
        std::jthread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    std::vector<FollowUpThread> followUpThreads_;
    // Queued work reaches the manager only through this, weakly.
    std::shared_ptr<MeetingManager*> self_;
};

}  // namespace rilo
