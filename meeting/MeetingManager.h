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

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "audio/RecorderPort.h"
#include "core/TaskRunner.h"
#include "meeting/CalendarEvent.h"
#include "meeting/CalendarService.h"
#include "meeting/DetectedMeetingApp.h"
#include "meeting/LevelTask.h"
#include "meeting/MeetingAppDetector.h"
#include "meeting/MeetingLiveRecognizer.h"
#include "meeting/MeetingNote.h"
#include "meeting/MeetingNotifications.h"
#include "meeting/MeetingPhase.h"
#include "meeting/MeetingTrigger.h"
#include "meeting/SystemAudioSource.h"
#include "meeting/TranscriptSegment.h"
#include "platform/calendar/EventStore.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PlatformLog.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"

namespace rilo {

class RiloAPIClient;
class SpeechEngineProtocol;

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

        // Recording; each is the real one when empty.
        // The web service's streaming token; throws when there is none.
        std::function<std::string(std::stop_token)> fetchStreamingToken;
        MeetingLiveRecognizer::Factory recognizers;
        std::unique_ptr<SystemAudioSource> systemAudio;  // the default output's monitor
        // Where the blocking calls wait, the follow-up requests' too.
        std::unique_ptr<TaskRunner> runner;
        // Where the calendar is read; on the main thread when empty.
        std::unique_ptr<TaskRunner> calendarRunner;
        platform::NotificationCenter* notifications = nullptr;
    };

    // At rest: phase idle, nothing detected, no note, no error; the calendar
    // service and the detector are made but start nothing.
    MeetingManager(platform::Scheduler& scheduler, Services services);
    ~MeetingManager();
    MeetingManager(const MeetingManager&) = delete;
    MeetingManager& operator=(const MeetingManager&) = delete;

    // The scheduler it runs on, for those that follow it and must act after
    // one of its changes rather than inside it.
    [[nodiscard]] platform::Scheduler& scheduler() const { return scheduler_; }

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
    void configure(RecorderPort* audioRecorder, SpeechEngineProtocol* speechEngine);
    // Asks for calendar access (the answer is logged when it comes, without
    // waiting for it), starts the detector and subscribes to both; their
    // values are handled on the scheduler's thread. Never fails.
    void initialize();
    // The user declines the detected meeting; its application is skipped for
    // 600 s. During a recording, capture and recognition end first and the
    // audio is discarded.
    void dismissDetection();
    // Back to rest after a finished meeting. During a recording or while its
    // note is being made, the meeting ends first: capture and recognition
    // stop, the audio is discarded, and no step still under way publishes
    // anything afterwards.
    void reset();
    // Stops the clocks, tasks and timers; the published values remain.
    void shutdown();

    // Records both sides ("You" from the microphone, "Them" from the system
    // audio) with one live recogniser each; returns at once, the blocking
    // steps continue on the scheduler's thread.
    void startRecording();
    // Ends what the start began and builds the note; one stop at a time.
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

    // Recording, live timeline and stop (MeetingRecording.cpp).
    enum class Side { microphone, system };
    template <typename Work, typename Then>
    void offMain(bool ordered, Work work, Then then);
    void continueWithToken(std::uint64_t run, std::optional<std::string> token, const std::string& failure);
    void startSystemSide(std::uint64_t run);
    void systemAudioRefused(std::uint64_t run, const std::string& description);
    void finishSystemRefusal(std::uint64_t run, const std::string& description);
    void startMicrophoneSide(std::uint64_t run);
    void continueMicrophoneSide(std::uint64_t run);
    void finishMicrophoneSide(std::uint64_t run, std::shared_ptr<LevelStream> levels, bool recording);
    std::shared_ptr<MeetingLiveRecognizer> startSideRecognizer(Side side, std::uint64_t run);
    void handleRecognizedText(Side side, const std::string& text);
    void mergeFinalText(Side side, const std::string& finalText);
    void appendToTimeline(const std::string& speaker, const std::string& fullText, std::int64_t& lastLength,
                          std::size_t& committedBytes);
    void rebuildLiveTranscript();
    void endCaptureAndRecognition();
    void stopCapturesAndRecorder(std::uint64_t run);
    void stopRecognizers(std::uint64_t run, std::optional<RecordingBytes> systemData,
                         std::optional<RecordingBytes> micData);
    using RecognizerStops = std::vector<std::pair<std::shared_ptr<MeetingLiveRecognizer>, Side>>;
    using StoppedRecordings = std::pair<std::optional<RecordingBytes>, std::optional<RecordingBytes>>;
    void stopRecognizersInTurn(std::uint64_t run, std::shared_ptr<RecognizerStops> stops, std::size_t next,
                               std::shared_ptr<StoppedRecordings> data);
    // Empties the six recogniser fields into a list, with each one's side.
    [[nodiscard]] std::shared_ptr<RecognizerStops> takeRecognizers();
    // Stops `capture` (when given) and the recognisers from `first` on, off
    // the main thread, dropping what they return.
    void discardRecognizers(std::shared_ptr<RecognizerStops> recognizers, std::size_t first,
                            SystemAudioSource* capture);
    void buildNote(std::optional<RecordingBytes> systemData, std::optional<RecordingBytes> micData);
    void publishNote(MeetingNote note);
    void failTranscription(const std::string& description);
    void finalCleanUp();
    [[nodiscard]] static std::vector<std::string> splitSentences(const std::string& text);

    platform::Scheduler& scheduler_;
    Log systemLog_;
    DebugLine debugLine_;
    std::unique_ptr<CalendarService> calendarService_;
    std::unique_ptr<MeetingAppDetector> appDetector_;
    RecorderPort* audioRecorder_ = nullptr;
    SpeechEngineProtocol* speechEngine_ = nullptr;
    std::shared_ptr<MeetingLiveRecognizer> liveRecognizer_;
    std::shared_ptr<MeetingLiveRecognizer> systemRecognizer_;
    std::shared_ptr<MeetingLiveRecognizer> dgMicRecognizer_;
    std::shared_ptr<MeetingLiveRecognizer> dgSysRecognizer_;
    std::shared_ptr<MeetingLiveRecognizer> pkMicRecognizer_;
    std::shared_ptr<MeetingLiveRecognizer> pkSysRecognizer_;
    std::optional<std::string> deepgramKey_;
    bool parakeetAvailable_ = false;
    std::unique_ptr<LevelTask> systemLevelTask_;
    std::unique_ptr<LevelTask> micLevelTask_;
    std::optional<platform::Subscription> durationTimer_;
    std::optional<platform::TimePoint> recordingStartTime_;
    std::int64_t lastMicCommittedLength_ = 0;
    std::int64_t lastSysCommittedLength_ = 0;
    // Where each side's committed text ends in its recogniser's text.
    std::size_t lastMicCommittedBytes_ = 0;
    std::size_t lastSysCommittedBytes_ = 0;
    // The size of `liveTranscript` in bytes and in characters, kept as the
    // merge changes the timeline rather than recounted on every update.
    struct TranscriptCount {
        std::size_t bytes = 0;
        std::size_t characters = 0;
    };
    TranscriptCount liveTranscriptCount_;
    std::vector<platform::Subscription> cancellables_;
    std::unique_ptr<SystemAudioSource> systemAudio_;

    // Recording services and the state that keeps one recording's steps
    // together: each start, and each discarded recording, begins a new run,
    // and work that belongs to an older run is dropped.
    std::function<std::string(std::stop_token)> fetchStreamingToken_;
    MeetingLiveRecognizer::Factory recognizers_;
    platform::NotificationCenter* notifications_;
    std::uint64_t recordingRun_ = 0;
    std::uint64_t startingRun_ = 0;  // the run whose start is still under way
    bool recorderStarted_ = false;   // the microphone belongs to this recording
    bool stopping_ = false;
    std::unique_ptr<TaskRunner> runner_;  // after the services its jobs use: it joins them first
    // Queued work reaches the manager only through this, weakly.
    std::shared_ptr<MeetingManager*> self_;
};

}  // namespace rilo
