// The application's central state: one instance per process, owned by the
// application delegate. It publishes what the status item, the floating orb,
// the windows and the onboarding show (phase, mode, level, settings,
// dictionary, shortcuts, history, statistics, start-up status, permissions,
// error text), and it runs every voice action from the hot key to the
// inserted text: dictation, Ask mode and screenshot analysis. It owns the
// store and the services that do the work; each is handed in, so tests give
// it fakes and virtual time.
//
// Every public operation runs on the main thread (the scheduler's thread) and
// returns at once; waits are timers on the scheduler and blocking work
// (recording, transcription, web requests) runs on the task runner, whose
// results come back through the scheduler.
#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "RiloApp/state/DictationInjector.h"
#include "RiloApp/state/HotkeyPort.h"
#include "RiloApp/state/MeetingManagerProtocol.h"
#include "RiloApp/state/OnDeviceEngine.h"
#include "RiloApp/state/ScreenCapture.h"
#include "RiloApp/state/WebServicePort.h"
#include "audio/RecorderPort.h"
#include "core/AppSettings.h"
#include "core/CustomWord.h"
#include "core/DictationEntry.h"
#include "core/DictationStats.h"
#include "core/RawValue.h"
#include "core/TaskRunner.h"
#include "core/VoiceShortcut.h"
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/Workspace.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"
#include "platform/foundation/SecretStore.h"
#include "storage/DatabaseStorage.h"
#include "stt/SpeechEngineProtocol.h"

namespace rilo {

// Posted on every assignment of the phase, with "state" (the phase's raw
// value) and "mode" ("dictation" or "ask").
inline constexpr const char* riloDictationStateChanged = "riloDictationStateChanged";

// The store could not be opened, and moving an unreadable file aside did not
// help or did not apply. The application cannot run without its store.
class DatabaseRecoveryError : public std::exception {
public:
    explicit DatabaseRecoveryError(std::string detail)
        : detail_(std::move(detail)), description_("Cannot initialize database after recovery: " + detail_) {}
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    [[nodiscard]] const char* what() const noexcept override { return description_.c_str(); }

private:
    std::string detail_;
    std::string description_;
};

class AppState {
public:
    enum class Phase {
        idle,
        recording,
        transcribing,
        polishing,
        injecting,
        error,
        askListening,
        askProcessing,
        screenshotCapturing,
        screenshotProcessing,
        meetingDetected,
        meetingRecording,
        meetingProcessing,
        meetingComplete
    };
    enum class Mode { dictation, ask };

    using LiveAssistFactory =
        std::function<std::unique_ptr<LiveAssistServiceProtocol>(MeetingManagerProtocol&, WebServicePort&)>;

    // Everything the state works with. The references (scheduler, secrets,
    // web service, workspace, clipboard, notification center) must outlive it;
    // the owned services live as long as it does.
    struct Services {
        std::filesystem::path databaseURL;
        platform::SecretStore* secrets = nullptr;
        platform::Scheduler* scheduler = nullptr;
        std::unique_ptr<RecorderPort> audioRecorder;
        std::unique_ptr<SpeechEngineProtocol> speechEngine;  // the platform recogniser
        std::unique_ptr<OnDeviceEngine> parakeetEngine;
        std::unique_ptr<DictationInjector> textInjector;
        std::unique_ptr<HotkeyPort> hotkeyManager;
        WebServicePort* apiClient = nullptr;
        std::unique_ptr<MeetingManagerProtocol> meetingManager;  // NullMeetingManager when empty
        LiveAssistFactory makeLiveAssistService;                 // none is made when empty
        platform::Workspace* workspace = nullptr;
        platform::Clipboard* clipboard = nullptr;
        std::function<bool()> isAccessibilityTrusted;  // the trust check without prompt
        std::unique_ptr<ScreenCapture> screenCapture;
        std::unique_ptr<TaskRunner> runner;  // ThreadTaskRunner when empty
        // Where the Accessibility poller ticks: in the application a thread of
        // its own, so that a poll wakes the main thread only when the answer
        // changed. `scheduler` when empty.
        platform::Scheduler* pollScheduler = nullptr;
        platform::NotificationCenter* notifications = nullptr;  // the default center when empty
    };

    // Opens the store; a file that is not a database or is corrupt is moved
    // aside (with its -wal and -shm files) and a fresh store created. Throws
    // DatabaseRecoveryError when the store cannot be opened otherwise, and
    // std::invalid_argument when a required service is missing.
    explicit AppState(Services services);
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // --- Published state -------------------------------------------------
    platform::Published<Phase> phase{Phase::idle};
    platform::Published<Mode> currentMode{Mode::dictation};
    platform::Published<float> audioLevel{0.0f};
    platform::Published<AppSettings> settings{AppSettings::defaults()};
    platform::Published<std::string> lastTranscript{std::string()};
    platform::Published<std::string> lastPolished{std::string()};
    platform::Published<bool> isModelLoaded{false};
    platform::Published<std::string> modelLoadingProgress{std::string("Initializing...")};
    platform::Published<bool> hasAccessibility{false};
    platform::Published<bool> hasMicrophone{false};
    platform::Published<std::vector<CustomWord>> customWords{std::vector<CustomWord>()};
    platform::Published<std::vector<VoiceShortcut>> shortcuts{std::vector<VoiceShortcut>()};
    platform::Published<std::optional<std::string>> errorMessage{std::nullopt};
    platform::Published<std::vector<DictationEntry>> dictationHistory{std::vector<DictationEntry>()};
    platform::Published<DictationStats> stats{DictationStats{}};
    platform::Published<std::string> askSelectedText{std::string()};
    platform::Published<std::string> askResult{std::string()};
    platform::Published<bool> parakeetReady{false};

    static constexpr std::size_t historyLimit = 50;

    // --- Start-up ---------------------------------------------------------
    // Loads the stored data, sets up the platform recogniser (10 s limit),
    // reads the permissions, registers the hot keys, starts the Accessibility
    // poller, the heartbeat and (when selected) the on-device engine, and
    // starts the meeting manager. `completion` runs on the main thread when
    // the awaited steps are done. Running it again replaces what the first
    // run installed.
    void initialize(std::function<void()> completion = {});

    // --- Voice actions (hot-key entry points) ----------------------------
    void startDictation();
    void stopDictation();
    void toggleDictation();
    void startAskMode();
    void stopAskRecording();
    void captureScreenshot();

    // --- Meetings ------------------------------------------------------------
    // Both return at once; the outcome shows only in the meeting phases that
    // follow. Starting asks for sign-in instead when there is no session.
    void startMeetingRecording();
    void stopMeetingRecording();
    // "Save & Sync": uploads the finished meeting's note, then asks for its
    // summary and scorecard. The application returns to idle at once; the
    // meeting manager lets go of the note only once the service has taken
    // it, so a failed upload can be tried again. Does nothing while an
    // upload is running or when there is no note.
    void syncMeetingNote();

    // --- Settings, dictionary, shortcuts, engine -------------------------
    // What a write the user asked for came to: nothing when the store took
    // it, otherwise the store's error text (also logged and published in
    // `errorMessage`), so that the window that asked can say so.
    using StoreFailure = std::optional<std::string>;

    // Stores the whole settings record as it is now.
    StoreFailure saveSettings();
    // A record is listed only once it is stored.
    StoreFailure addWord(const CustomWord& word);
    // Each word as addWord does, in order, in one store transaction; a word
    // the store refuses is skipped and the others kept. The list is published
    // once. The last refusal, if any.
    StoreFailure addWords(const std::vector<CustomWord>& words);
    // `positions` index the current list; each must be valid. Rows are
    // removed in ascending order until one cannot be marked deleted; that
    // row and the ones after it stay listed.
    StoreFailure removeWord(const std::set<std::size_t>& positions);
    StoreFailure addShortcut(const VoiceShortcut& shortcut);
    StoreFailure removeShortcut(const std::set<std::size_t>& positions);
    void ensureParakeetLoaded();

    // --- Services ----------------------------------------------------------
    [[nodiscard]] DatabaseStorage& storage() { return *storage_; }
    [[nodiscard]] RecorderPort& audioRecorder() { return *services_.audioRecorder; }
    [[nodiscard]] SpeechEngineProtocol& speechEngine() { return *services_.speechEngine; }
    [[nodiscard]] OnDeviceEngine& parakeetEngine() { return *services_.parakeetEngine; }
    [[nodiscard]] MeetingManagerProtocol& meetingManager() { return *services_.meetingManager; }
    // None until the first initialize() has made it; then the same one for
    // the life of the state.
    [[nodiscard]] LiveAssistServiceProtocol* liveAssistService() { return liveAssistService_.get(); }
    // Where an unreadable store was moved at start, if it was.
    [[nodiscard]] const std::optional<std::filesystem::path>& movedAsideDatabase() const { return movedAside_; }

private:
    template <typename T>
    struct Outcome {
        std::optional<T> value;
        std::string error;  // the error's description when `value` is empty
    };
    struct Done {};

    // Runs `work` on the task runner (in order with the recorder's other work
    // when `recorder` is set) and `then` with its outcome on the main thread,
    // unless the state has gone by then.
    template <typename T>
    void offMain(bool recorder, std::function<T(std::stop_token)> work, std::function<void(Outcome<T>)> then);
    // Runs `work` on the main thread after `delay`, unless the state has gone.
    void after(double seconds, std::function<void()> work);
    void post(std::function<void()> work);

    void openStore(const std::filesystem::path& url);
    // Runs one write to the store. A failure is logged and shown in
    // `errorMessage`, never hidden, and returned to the caller, who decides
    // what the lists on screen keep.
    StoreFailure writeToStore(std::string_view what, const std::function<void()>& write);
    template <typename T>
    StoreFailure appendStored(platform::Published<std::vector<T>>& list, const T& record, std::string_view what,
                              const std::function<void()>& store);
    template <typename T>
    StoreFailure removeStored(platform::Published<std::vector<T>>& list, const std::set<std::size_t>& positions,
                              std::string_view what, const std::function<void(const T&)>& markDeleted);
    void postPhaseNotification(Phase value);
    bool requireAuth();
    void resetAfterDelay();
    void returnToPhaseBeforeDictation();

    // Start-up steps.
    void loadStoredData();
    void withTimeout(double seconds, std::function<bool(std::stop_token)> operation,
                     std::function<void(std::optional<bool>)> then);
    void continueInitialize(bool ready, std::function<void()> completion);
    void finishInitialize(std::function<void()> completion);
    void setupHotkey();
    void startAccessibilityPoller();
    void observeMeetingState();
    void applyMeetingPhase(MeetingManagerProtocol::Phase meetingPhase);
    void noteUploaded(const std::shared_ptr<const MeetingNote>& note, const NoteCreation& created);
    void noteUploadFailed(const std::shared_ptr<const MeetingNote>& note, const std::string& reason);

    // Dictation.
    void startLevelForwarding(std::shared_ptr<LevelStream> stream);
    void stopLevelForwarding();
    void waitForRecorderThenStop(int sleepsSoFar);
    void finishStop(std::optional<RecordingBytes> bytes);
    void processDictation(RecordingBytes audioData, std::function<void()> done);
    void afterTranscription(std::chrono::system_clock::time_point start, Outcome<std::string> outcome,
                            std::function<void()> done);
    void finishText(std::chrono::system_clock::time_point start, const std::string& rawTranscript,
                    const std::string& baseText, std::function<void()> done);
    void insertText(std::chrono::system_clock::time_point start, const std::string& rawTranscript,
                    const std::string& baseText, const std::string& textToInsert, std::function<void()> done);
    void recordDictation(std::chrono::system_clock::time_point start, const std::string& rawTranscript,
                         const std::string& baseText, std::function<void()> done);
    // Private Mode keeps what was said out of the store, the history and the
    // debug log; the usage counts and the inserted text are the dictation itself.
    void keepInHistory(const DictationEntry& entry);
    [[nodiscard]] std::string loggable(const std::string& spokenText) const;
    void addToHistory(const DictationEntry& entry);
    [[nodiscard]] bool isOwnApplication(const std::optional<platform::RunningApplication>& app) const;
    [[nodiscard]] std::string targetName() const;

    // Ask mode and screenshots.
    void beginAskListening(std::uint64_t ask);
    void processAskMode(RecordingBytes audioData);
    void askAnswered(const std::string& command, Outcome<std::string> outcome);
    void finishScreenshot(Outcome<std::string> outcome);

    Services services_;
    platform::Scheduler& scheduler_;
    platform::NotificationCenter& notifications_;
    std::unique_ptr<DatabaseStorage> storage_;
    std::optional<std::filesystem::path> movedAside_;
    std::unique_ptr<LiveAssistServiceProtocol> liveAssistService_;

    std::optional<platform::RunningApplication> targetApp_;
    std::optional<Phase> phaseBeforeDictation_;
    bool recordingReady_ = false;
    bool stopInProgress_ = false;
    std::uint64_t resetGeneration_ = 0;
    std::uint64_t askGeneration_ = 0;
    bool askStopping_ = false;
    bool meetingSyncRunning_ = false;

    platform::Subscription phaseNotifier_;
    platform::Subscription audioLevelTask_;
    platform::Subscription axPollerTask_;
    platform::Subscription askTimer_;
    std::vector<platform::Subscription> meetingCancellables_;
    std::map<std::uint64_t, platform::Subscription> timers_;
    std::uint64_t nextTimer_ = 0;

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::stop_source stop_;
};

[[nodiscard]] std::string_view rawValue(AppState::Phase phase);
[[nodiscard]] std::string_view rawValue(AppState::Mode mode);

template <>
struct EnumCases<AppState::Phase> {
    using Phase = AppState::Phase;
    static constexpr std::array all{Phase::idle,
                                    Phase::recording,
                                    Phase::transcribing,
                                    Phase::polishing,
                                    Phase::injecting,
                                    Phase::error,
                                    Phase::askListening,
                                    Phase::askProcessing,
                                    Phase::screenshotCapturing,
                                    Phase::screenshotProcessing,
                                    Phase::meetingDetected,
                                    Phase::meetingRecording,
                                    Phase::meetingProcessing,
                                    Phase::meetingComplete};
    static constexpr bool listable = true;
};

template <>
struct EnumCases<AppState::Mode> {
    static constexpr std::array all{AppState::Mode::dictation, AppState::Mode::ask};
    static constexpr bool listable = true;
};

}  // namespace rilo
