// The desktop's parts behind the application state's ports.
#include "RiloApp/DesktopServices.h"

#include <QSettings>
#include <cstdint>
#include <string>

#include "RiloApp/CalendarSettings.h"
#include "RiloApp/overlay/LiveAssistService.h"
#include "RiloApp/state/AudioRecorderAdapter.h"
#include "RiloApp/state/HotkeyManagerAdapter.h"
#include "RiloApp/state/MeetingManagerAdapter.h"
#include "RiloApp/state/ParakeetEngineAdapter.h"
#include "RiloApp/state/QtScreenCapture.h"
#include "RiloApp/state/TextInjectorAdapter.h"
#include "core/DebugLog.h"
#include "core/RiloConstants.h"
#include "core/TaskRunner.h"
#include "meeting/MeetingManager.h"
#include "platform/audio/capture/DefaultInputProbe.h"
#include "platform/calendar/DesktopCalendarStore.h"
#include "platform/desktop/DesktopPermissions.h"
#include "platform/foundation/OneLine.h"
#include "platform/foundation/PlatformLog.h"
#include "stt/AppleSpeechEngine.h"
#include "stt/ParakeetEngine.h"
#include "stt/SonavexRecognizer.h"

namespace rilo {

DesktopServices::DesktopServices(platform::Scheduler& scheduler)
    : scheduler_(scheduler),
      secrets_(platform::makeDesktopSecretStore(std::string(RiloConstants::bundleIdentifier))),
      injector_(accessibility_, clipboard_, keys_, workspace_, scheduler_),
      hotkeys_(keyMonitor_, scheduler_, [] { return platform::accessibilityTrusted(); }) {}

DesktopServices::~DesktopServices() = default;

void DesktopServices::openDisplayConnections() {
    workspace_.open();
    keys_.open();
    keyMonitor_.open();
    activations_.open();
}

AppState::Services DesktopServices::appStateServices(WebServicePort& apiClient,
                                                     platform::NotificationCenter& notifications,
                                                     const QSettings& settings) {
    AppState::Services services;
    services.databaseURL = RiloConstants::databaseURL();
    services.secrets = secrets_.get();
    services.scheduler = &scheduler_;
    services.audioRecorder = std::make_unique<AudioRecorderAdapter>(recorder_);
    services.speechEngine = std::make_unique<AppleSpeechEngine>();
    // The on-device models (and the model runtime) load only when this engine is chosen.
    services.parakeetEngine = std::make_unique<ParakeetEngineAdapter>(
        std::make_unique<ParakeetEngine>(std::make_shared<SonavexRecognizerLoader>()));
    services.textInjector = std::make_unique<TextInjectorAdapter>(injector_);
    services.hotkeyManager = std::make_unique<HotkeyManagerAdapter>(hotkeys_);
    services.apiClient = &apiClient;
    services.workspace = &workspace_;
    services.clipboard = &clipboard_;
    services.isAccessibilityTrusted = [] { return platform::accessibilityTrusted(); };
    services.pollScheduler = &pollThread_.scheduler();
    services.screenCapture = std::make_unique<QtScreenCapture>();
    services.notifications = &notifications;

    MeetingManager::Services meetings;
    // The calendars' trouble (a service that does not answer, a file that
    // cannot be read) goes to the debug log too, where a user looks first.
    // A path or a title in a line may hold a line break: it stays one line.
    const auto calendarLog = [](platform::LogLevel level, const std::string& line) {
        const std::string shown = platform::oneLine(line);
        platform::systemLog("ai.getwrenly.wrenly", "Calendar", level, shown);
        appendToDebugLog(shown);
    };
    meetings.eventStore = std::make_unique<platform::DesktopCalendarStore>(
        useDesktopCalendarService(settings) ? std::make_unique<platform::EdsEventStore>(calendarLog) : nullptr,
        calendarSources(settings), calendarSourcesWithoutService(settings), calendarLog);
    // A large calendar takes a while to expand: read it off the main thread.
    // A source on a share that does not answer holds its reader for as long
    // as the share does; Quit leaves such a reader behind after a moment.
    meetings.calendarRunner = std::make_unique<ThreadTaskRunner>(std::chrono::seconds(2));
    meetings.detectorProbes = {&workspace_, [] { return platform::accessibilityTrusted(); },
                               [] { return platform::defaultInputRunningSomewhere(); }};
    const auto journalLog = [](const std::string& line) { wrenlyDebugLog("Meeting", line); };
    auto journal = std::make_unique<MeetingJournal>(MeetingJournal::defaultLocation(), journalLog);
    auto meetingManager = std::make_unique<MeetingManager>(scheduler_, std::move(meetings));
    // One line per calendar check in the debug log, every 30 s like the
    // accessibility poller's: when each check began, before it read
    // anything, and whether an earlier read still held the calendars then.
    meetingManager->calendarService().onCheckStart([](std::uint64_t check, bool storeBusy) {
        wrenlyLog("[Wrenly] Calendar check #" + std::to_string(check) +
                  (storeBusy ? " (the calendar store is still busy with an earlier request)" : ""));
    });
    services.meetingManager = std::make_unique<MeetingManagerAdapter>(std::move(meetingManager), std::move(journal),
                                                                      notifications, journalLog);
    platform::Scheduler* scheduler = &scheduler_;
    services.makeLiveAssistService = [scheduler](MeetingManagerProtocol& meetingManager, WebServicePort& api) {
        return std::make_unique<LiveAssistService>(meetingManager, api, *scheduler);
    };
    return services;
}

}  // namespace rilo
