#include "meeting/MeetingManager.h"

#include <cstdio>

#include "audio/SystemAudioCapture.h"
#include "core/DebugLog.h"
#include "core/RiloConstants.h"
#include "service/RiloAPIClient.h"

namespace rilo {

namespace {

void systemMeetingLog(platform::LogLevel level, const std::string& message) {
    platform::systemLog(RiloConstants::bundleIdentifier, "Meeting", level, message);
}

void meetingDebugLine(const std::string& text) {
    wrenlyDebugLog("Meeting", text);
}

const char* text(bool value) {
    return value ? "true" : "false";
}

}  // namespace

MeetingManager::MeetingManager(platform::Scheduler& scheduler, Services services)
    : scheduler_(scheduler),
      systemLog_(services.log ? std::move(services.log) : Log(systemMeetingLog)),
      debugLine_(services.debugLine ? std::move(services.debugLine) : DebugLine(meetingDebugLine)),
      calendarService_(std::make_unique<CalendarService>(std::move(services.eventStore), scheduler,
                                                         CalendarService::Log{}, std::move(services.calendarRunner))),
      appDetector_(std::make_unique<MeetingAppDetector>(std::move(services.detectorProbes), scheduler)),
      systemAudio_(services.systemAudio
                       ? std::move(services.systemAudio)
                       : std::make_unique<SystemAudioCaptureSource>(std::make_unique<SystemAudioCapture>())),
      fetchStreamingToken_(services.fetchStreamingToken
                               ? std::move(services.fetchStreamingToken)
                               : [](std::stop_token stop) { return RiloAPIClient::shared().fetchDeepgramToken(stop); }),
      recognizers_(services.recognizers.makeCloud ? std::move(services.recognizers)
                                                  : MeetingLiveRecognizer::realRecognizers(scheduler)),
      notifications_(services.notifications ? services.notifications : &platform::NotificationCenter::defaultCenter()),
      runner_(services.runner ? std::move(services.runner) : std::make_unique<ThreadTaskRunner>()),
      self_(std::make_shared<MeetingManager*>(this)) {}

MeetingManager::~MeetingManager() {
    *self_ = nullptr;
    cancellables_.clear();
}

void MeetingManager::configure(RecorderPort* audioRecorder, SpeechEngineProtocol* speechEngine) {
    audioRecorder_ = audioRecorder;
    speechEngine_ = speechEngine;
}

void MeetingManager::initialize() {
    systemLog_(platform::LogLevel::info, "Skipping eager screen recording check to avoid quit/reopen loop");
    std::weak_ptr<MeetingManager*> weak = self_;
    // The calendar service may answer later (the store is asked off the main
    // thread); the start-up goes on meanwhile.
    calendarService_->requestAccess([weak](bool granted) {
        if (auto self = weak.lock(); self && *self)
            (*self)->systemLog_(platform::LogLevel::info, std::string("Calendar access: ") + text(granted));
    });
    appDetector_->startDetecting();

    // Values are handed on through the scheduler's queue, as the detector and
    // the calendar may publish from inside another handler.
    cancellables_.clear();
    platform::Scheduler* scheduler = &scheduler_;
    cancellables_.push_back(calendarService_->trigger.subscribe([weak, scheduler](const MeetingTrigger& trigger) {
        scheduler->post([weak, trigger] {
            if (auto self = weak.lock(); self && *self) (*self)->handleCalendarTrigger(trigger);
        });
    }));
    cancellables_.push_back(appDetector_->isInCall.subscribe([weak, scheduler](const bool& isInCall) {
        scheduler->post([weak, isInCall] {
            if (auto self = weak.lock(); self && *self) (*self)->handleAppDetection(isInCall);
        });
    }));
    systemLog_(platform::LogLevel::info, "MeetingManager initialized");
}

void MeetingManager::handleCalendarTrigger(const MeetingTrigger& trigger) {
    const CalendarEvent* event = trigger.event();
    switch (trigger.kind()) {
        case MeetingTrigger::Kind::upcoming:
            if (phase.get() != MeetingPhase::idle) return;
            detectedEvent = *event;
            phase = MeetingPhase::detected;
            systemLog_(platform::LogLevel::info, "Meeting starting soon: " + event->title + " in " +
                                                     std::to_string(event->minutesUntilStart(scheduler_.clock())) +
                                                     "m");
            return;
        case MeetingTrigger::Kind::active:
            if (phase.get() != MeetingPhase::idle) return;
            detectedEvent = *event;
            phase = MeetingPhase::detected;
            systemLog_(platform::LogLevel::info, "Meeting active now: " + event->title);
            return;
        case MeetingTrigger::Kind::ended:
            systemLog_(platform::LogLevel::info, "Meeting ended: " + event->title);
            // Any calendar meeting that ends stops a running recording,
            // whatever started it; the stop runs after this handler.
            if (phase.get() == MeetingPhase::recording) {
                std::weak_ptr<MeetingManager*> weak = self_;
                scheduler_.post([weak] {
                    if (auto self = weak.lock(); self && *self) (*self)->stopRecording();
                });
            }
            return;
        case MeetingTrigger::Kind::none: return;
    }
}

void MeetingManager::handleAppDetection(bool isInCall) {
    if (!isInCall) {
        if (phase.get() != MeetingPhase::detected) return;
        log("[MeetingManager] Call app closed before recording — dismissing");
        phase = MeetingPhase::idle;
        detectedApp = std::nullopt;
        return;
    }
    if (phase.get() != MeetingPhase::idle) return;
    const auto found = appDetector_->detectedApp.get();
    const auto held = detectedApp.get();
    const bool same =
        found.has_value() == held.has_value() && (!found || found->bundleIdentifier == held->bundleIdentifier);
    if (same) return;
    detectedApp = found;
    if (detectedEvent.get()) return;  // the calendar's meeting keeps the banner
    phase = MeetingPhase::detected;
    log("[MeetingManager] Call detected: " + (found ? found->appName : std::string("unknown")) + " — showing banner");
}

void MeetingManager::dismissDetection() {
    if (phase.get() == MeetingPhase::recording) endCaptureAndRecognition();
    if (const auto app = detectedApp.get()) appDetector_->suppressApp(app->bundleIdentifier);
    phase = MeetingPhase::idle;
    detectedEvent = std::nullopt;
    detectedApp = std::nullopt;
}

void MeetingManager::reset() {
    const MeetingPhase current = phase.get();
    if (current == MeetingPhase::recording || current == MeetingPhase::processing) endCaptureAndRecognition();
    phase = MeetingPhase::idle;
    currentNote = nullptr;
    errorMessage = std::nullopt;
    liveTranscript = std::string();
    liveTimeline.clear();
    lastMicCommittedLength_ = 0;
    lastSysCommittedLength_ = 0;
    lastMicCommittedBytes_ = 0;
    lastSysCommittedBytes_ = 0;
    liveTranscriptCount_ = {};
}

void MeetingManager::shutdown() {
    if (durationTimer_) durationTimer_->cancel();
    if (systemLevelTask_) systemLevelTask_->cancel();
    if (micLevelTask_) micLevelTask_->cancel();
    calendarService_->stopPolling();
    appDetector_->stopDetecting();
}

std::string MeetingManager::statusText() const {
    switch (phase.get()) {
        case MeetingPhase::idle: return "No active meeting";
        case MeetingPhase::detected:
            if (const auto event = detectedEvent.get()) return "Meeting: " + event->title;
            if (const auto app = detectedApp.get()) return "Call detected: " + app->appName;
            return "Meeting detected";
        case MeetingPhase::recording: {
            const double seconds = recordingDuration.get();
            const auto minutes = static_cast<long long>(seconds / 60);
            const auto remainder = static_cast<long long>(seconds) % 60;
            char line[64];
            std::snprintf(line, sizeof line, "Recording • %lld:%02lld", minutes, remainder);
            return line;
        }
        case MeetingPhase::processing: return "Processing transcript...";
        case MeetingPhase::complete: return "Notes ready";
        case MeetingPhase::error: return errorMessage.get().value_or("Error");
    }
    return "No active meeting";
}

void MeetingManager::logDetectorState() {
    std::string running = "[";
    for (const auto& name : appDetector_->runningMeetingApps()) {
        if (running.size() > 1) running += ", ";
        running += "\"" + name + "\"";
    }
    running += "]";
    const auto detected = appDetector_->detectedApp.get();
    log("[MeetingManager] Detector: running=" + running + ", detected=" + (detected ? detected->appName : "none") +
        ", inCall=" + text(appDetector_->isInCall.get()) + ", micHW=" + text(appDetector_->isInputRunning()) +
        ", phase=" + std::string(rawValue(phase.get())));
}

void MeetingManager::log(const std::string& line) {
    debugLine_(line);
}

}  // namespace rilo
