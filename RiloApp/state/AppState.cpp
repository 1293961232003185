// Construction, start-up, phases, the Accessibility poller, the meeting
// mirror and the dictionary operations of the application state.
#include "RiloApp/state/AppState.h"

#include <ctime>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "RiloApp/state/AppStateInternal.h"
#include "core/DesktopPlaces.h"
#include "platform/foundation/UtcStamp.h"
#include "service/RiloAPIClient.h"
#include "storage/DatabaseError.h"

namespace rilo {

namespace fs = std::filesystem;
using appstate::text;

std::string_view rawValue(AppState::Phase phase) {
    switch (phase) {
        case AppState::Phase::idle: return "idle";
        case AppState::Phase::recording: return "recording";
        case AppState::Phase::transcribing: return "transcribing";
        case AppState::Phase::polishing: return "polishing";
        case AppState::Phase::injecting: return "injecting";
        case AppState::Phase::error: return "error";
        case AppState::Phase::askListening: return "askListening";
        case AppState::Phase::askProcessing: return "askProcessing";
        case AppState::Phase::screenshotCapturing: return "screenshotCapturing";
        case AppState::Phase::screenshotProcessing: return "screenshotProcessing";
        case AppState::Phase::meetingDetected: return "meetingDetected";
        case AppState::Phase::meetingRecording: return "meetingRecording";
        case AppState::Phase::meetingProcessing: return "meetingProcessing";
        case AppState::Phase::meetingComplete: return "meetingComplete";
    }
    return "idle";
}

std::string_view rawValue(AppState::Mode mode) {
    return mode == AppState::Mode::ask ? "ask" : "dictation";
}

namespace {

AppState::Services& checked(AppState::Services& services) {
    const bool complete = services.secrets && services.scheduler && services.audioRecorder && services.speechEngine &&
                          services.parakeetEngine && services.textInjector && services.hotkeyManager &&
                          services.apiClient && services.workspace && services.clipboard &&
                          services.isAccessibilityTrusted && services.screenCapture;
    if (!complete) throw std::invalid_argument("AppState needs every service it is documented to take");
    if (!services.meetingManager) services.meetingManager = std::make_unique<NullMeetingManager>();
    if (!services.runner) services.runner = std::make_unique<ThreadTaskRunner>();
    return services;
}

}  // namespace

AppState::AppState(Services services)
    : services_(std::move(checked(services))),
      scheduler_(*services_.scheduler),
      notifications_(services_.notifications ? *services_.notifications
                                             : platform::NotificationCenter::defaultCenter()) {
    // Every assignment of the phase is announced, also an unchanged value;
    // the subscription's first call only reports the initial value.
    bool initial = true;
    phaseNotifier_ = phase.subscribe([this, initial](const Phase& value) mutable {
        if (std::exchange(initial, false)) return;
        postPhaseNotification(value);
    });
    openStore(services_.databaseURL);
}

AppState::~AppState() {
    alive_.reset();
    stop_.request_stop();
    axPollerTask_.cancel();
    audioLevelTask_.cancel();
    askTimer_.cancel();
    timers_.clear();
    meetingCancellables_.clear();
    // Worker jobs use the services; they finish before anything goes away.
    services_.runner.reset();
}

// --- Store ---------------------------------------------------------------

void AppState::openStore(const fs::path& url) {
    std::string firstFailure;
    try {
        storage_ = std::make_unique<DatabaseStorage>(url, *services_.secrets, scheduler_.clock());
        return;
    } catch (const DatabaseError& failure) {
        // Only a file that is not a database, or a damaged one, is moved
        // aside; a locked file or a full disk keeps the user's data in place.
        if (!failure.isUnreadableFile()) throw DatabaseRecoveryError(failure.what());
        firstFailure = failure.what();
    } catch (const std::exception& failure) {
        throw DatabaseRecoveryError(failure.what());
    }

    fs::path aside = url;
    aside += ".unreadable-" + platform::utcStamp(scheduler_.clock().now());
    for (int attempt = 2; fs::exists(aside); ++attempt) {
        aside = url;
        aside += ".unreadable-" + platform::utcStamp(scheduler_.clock().now()) + "-" + std::to_string(attempt);
    }
    std::error_code moveError;
    fs::rename(url, aside, moveError);
    if (moveError) throw DatabaseRecoveryError(firstFailure);
    for (const char* companion : {"-wal", "-shm"}) {
        fs::path from = url;
        from += companion;
        fs::path to = aside;
        to += companion;
        std::error_code ignored;
        if (fs::exists(from, ignored)) fs::rename(from, to, ignored);
    }
    try {
        storage_ = std::make_unique<DatabaseStorage>(url, *services_.secrets, scheduler_.clock());
    } catch (const std::exception& failure) {
        throw DatabaseRecoveryError(failure.what());
    }
    movedAside_ = aside;
    wrenlyLog("[Wrenly] Database could not be read (" + firstFailure + ") — moved to " + aside.string() +
              ", started a new one");
    errorMessage = "Your Wrenly data could not be read and was moved to " + aside.string() +
                   ". Wrenly started with an empty store.";
}

AppState::StoreFailure AppState::writeToStore(std::string_view what, const std::function<void()>& write) {
    try {
        write();
        return std::nullopt;
    } catch (const std::exception& failure) {
        wrenlyLog("[Wrenly] ERROR saving " + std::string(what) + ": " + failure.what());
        errorMessage = std::string("Failed to save data: ") + failure.what();
        return std::string(failure.what());
    }
}

// --- Phases ----------------------------------------------------------------

void AppState::postPhaseNotification(Phase value) {
    notifications_.post(riloDictationStateChanged,
                        {{"state", std::string(rawValue(value))}, {"mode", std::string(rawValue(currentMode.get()))}});
}

bool AppState::requireAuth() {
    if (services_.apiClient->isLoggedIn()) return true;
    wrenlyLog("[Wrenly] Auth required — prompting sign in");
    notifications_.post(wrenlyRequiresAuth);
    return false;
}

void AppState::resetAfterDelay() {
    // Only the newest failure's reset acts, and it returns only from the
    // error phase: a meeting or a new action that began meanwhile stays.
    const auto generation = ++resetGeneration_;
    const auto message = errorMessage.get();
    after(1.5, [this, generation, message] {
        if (generation != resetGeneration_) return;
        if (phase.get() == Phase::error) returnToPhaseBeforeDictation();
        if (errorMessage.get() == message) errorMessage = std::nullopt;
    });
}

void AppState::returnToPhaseBeforeDictation() {
    const Phase back = phaseBeforeDictation_.value_or(Phase::idle);
    phaseBeforeDictation_.reset();
    phase = back;
}

void AppState::after(double seconds, std::function<void()> work) {
    const auto id = nextTimer_++;
    std::weak_ptr<bool> alive = alive_;
    timers_.emplace(id, scheduler_.after(platform::Seconds(seconds), [this, alive, id, work = std::move(work)] {
        if (!alive.lock()) return;
        // The scheduler owns this closure, not the handle, so dropping the
        // handle of a timer that has fired is safe.
        timers_.erase(id);
        work();
    }));
}

void AppState::post(std::function<void()> work) {
    std::weak_ptr<bool> alive = alive_;
    scheduler_.post([alive, work = std::move(work)] {
        if (alive.lock()) work();
    });
}

// --- Start-up ------------------------------------------------------------

void AppState::loadStoredData() {
    // Each part is read on its own, so that one that cannot be read (an
    // undecodable settings document, a damaged table) leaves the others
    // shown. Settings that cannot be read fall back to the built-in ones; the
    // stored document stays as it is until the user saves settings.
    std::optional<std::string> firstFailure;
    const auto load = [&](const std::function<void()>& read) {
        try {
            read();
            return true;
        } catch (const std::exception& failure) {
            wrenlyLog(std::string("[Wrenly] ERROR loading stored data: ") + failure.what());
            if (!firstFailure) firstFailure = failure.what();
            return false;
        }
    };
    if (!load([this] { settings = storage_->loadSettings(); })) settings = AppSettings::defaults();
    load([this] { customWords = storage_->getAllWords(); });
    load([this] { shortcuts = storage_->getAllShortcuts(); });
    load([this] { dictationHistory = storage_->getRecentDictations(static_cast<std::int64_t>(historyLimit)); });
    load([this] { stats = storage_->getDictationStats(); });
    if (firstFailure)
        errorMessage = "Failed to load data: " + *firstFailure;
    else
        wrenlyLog("[Wrenly] Loaded stored data OK");
}

void AppState::initialize(std::function<void()> completion) {
    wrenlyLog("[Wrenly] initialize() starting...");
    loadStoredData();
    modelLoadingProgress = std::string("Setting up...");
    SpeechEngineProtocol* engine = services_.speechEngine.get();
    withTimeout(
        10.0, [engine](std::stop_token) { return engine->setup(); },
        [this, completion = std::move(completion)](std::optional<bool> ready) mutable {
            continueInitialize(ready.value_or(false), std::move(completion));
        });
}

void AppState::withTimeout(double seconds, std::function<bool(std::stop_token)> operation,
                           std::function<void(std::optional<bool>)> then) {
    // The operation and the time limit race; the answer waits for the
    // operation all the same, so nothing it touches is left running.
    struct Race {
        bool timedOut = false;
        std::stop_source stop;
        platform::Subscription timer;
    };
    auto race = std::make_shared<Race>();
    race->timer = scheduler_.after(platform::Seconds(seconds), [weakRace = std::weak_ptr<Race>(race)] {
        if (auto r = weakRace.lock()) {
            r->timedOut = true;
            r->stop.request_stop();
        }
    });
    const std::stop_token raceToken = race->stop.get_token();
    offMain<bool>(
        false, [operation = std::move(operation), raceToken](std::stop_token) { return operation(raceToken); },
        [race, then = std::move(then)](Outcome<bool> outcome) {
            race->timer.cancel();
            then(race->timedOut ? std::nullopt : outcome.value);
        });
}

void AppState::continueInitialize(bool ready, std::function<void()> completion) {
    isModelLoaded = ready;
    wrenlyLog(std::string("[Wrenly] Speech engine ready = ") + text(ready));
    const bool loggedIn = services_.apiClient->isLoggedIn();
    if (!ready)
        modelLoadingProgress = std::string("Voice unavailable — install the ") +
                               desktop_places::speechRecognitionPackage + " package for speech recognition";
    else
        modelLoadingProgress = std::string(loggedIn ? "Ready" : "Ready — sign in for full features");

    const bool trusted = services_.isAccessibilityTrusted();
    const bool microphone = services_.audioRecorder->hasMicrophonePermission();
    hasAccessibility = trusted;
    hasMicrophone = microphone;
    wrenlyLog(std::string("[Wrenly] Permissions: Accessibility=") + text(trusted) + ", Microphone=" + text(microphone) +
              ", LoggedIn=" + text(services_.apiClient->isLoggedIn()));

    RecorderPort* recorder = services_.audioRecorder.get();
    auto rest = [this, trusted, completion = std::move(completion)]() mutable {
        if (!trusted) {
            services_.textInjector->requestAccessibilityPermission();
            wrenlyLog("[Wrenly] Triggered Accessibility permission prompt");
        }
        finishInitialize(std::move(completion));
    };
    if (microphone) {
        offMain<Done>(
            true,
            [recorder](std::stop_token) {
                recorder->preWarm();
                return Done{};
            },
            [rest = std::move(rest)](Outcome<Done>) mutable {
                wrenlyLog("[Wrenly] Audio engine pre-warmed");
                rest();
            });
        return;
    }
    offMain<bool>(
        false, [recorder](std::stop_token) { return recorder->requestMicrophonePermission(); },
        [this, recorder](Outcome<bool> outcome) {
            const bool granted = outcome.value.value_or(false);
            hasMicrophone = granted;
            wrenlyLog(std::string("[Wrenly] Mic permission request result: ") + text(granted));
            if (granted)
                offMain<Done>(
                    true,
                    [recorder](std::stop_token) {
                        recorder->preWarm();
                        return Done{};
                    },
                    [](Outcome<Done>) {});
        });
    rest();
}

void AppState::finishInitialize(std::function<void()> completion) {
    setupHotkey();

    WebServicePort* api = services_.apiClient;
    offMain<Done>(
        false,
        [api](std::stop_token stop) {
            api->sendDeviceHeartbeat(stop);
            return Done{};
        },
        [](Outcome<Done>) {});

    if (settings.get().sttEngine == STTEngineType::parakeet) {
        OnDeviceEngine* engine = services_.parakeetEngine.get();
        offMain<bool>(
            false, [engine](std::stop_token) { return engine->setup(OnDeviceEngine::defaultVersion); },
            [this](Outcome<bool> outcome) {
                const bool ready = outcome.value.value_or(false);
                parakeetReady = ready;
                wrenlyLog(std::string("[Wrenly] Parakeet engine setup: ") + text(ready));
            });
    }

    auto& meetings = *services_.meetingManager;
    meetings.configure(*services_.audioRecorder, *services_.speechEngine);
    std::weak_ptr<bool> alive = alive_;
    meetings.initialize([this, alive, completion = std::move(completion)]() mutable {
        if (!alive.lock()) return;
        observeMeetingState();
        // Made once: the meeting panel keeps the first service for the life
        // of the process, so a later initialize() must not replace it.
        if (!liveAssistService_ && services_.makeLiveAssistService)
            liveAssistService_ = services_.makeLiveAssistService(*services_.meetingManager, *services_.apiClient);
        wrenlyLog("[Wrenly] initialize() complete — phase=" + std::string(rawValue(phase.get())) +
                  ", meeting detection + live assist active");
        if (completion) completion();
    });
}

void AppState::setupHotkey() {
    HotkeyPort::Callbacks callbacks;
    callbacks.fileLog = [](const std::string& line) { wrenlyLog(line); };
    startAccessibilityPoller();

    // Each gesture hops onto the main thread's queue, so the operation runs
    // after the hot-key manager's own event handling, never inside it.
    platform::Scheduler* scheduler = &scheduler_;
    std::weak_ptr<bool> alive = alive_;
    auto hop = [this, scheduler, alive](void (AppState::*operation)()) {
        return [this, scheduler, alive, operation] {
            scheduler->post([this, alive, operation] {
                if (alive.lock()) (this->*operation)();
            });
        };
    };
    callbacks.onHotkeyDown = hop(&AppState::startDictation);
    callbacks.onHotkeyUp = hop(&AppState::stopDictation);
    callbacks.onDictationToggle = hop(&AppState::toggleDictation);
    callbacks.onAskModeTriggered = [startAsk = hop(&AppState::startAskMode)] {
        wrenlyLog("[Wrenly] onAskModeTriggered callback fired");
        startAsk();
    };
    callbacks.onScreenshotAsk = hop(&AppState::captureScreenshot);
    services_.hotkeyManager->setCallbacks(std::move(callbacks));
    const AppSettings current = settings.get();
    services_.hotkeyManager->registerHotkeys(current.hotkeyKeyCode, current.hotkeyModifiers);
}

void AppState::startAccessibilityPoller() {
    if (axPollerTask_.active()) {
        axPollerTask_.cancel();
        wrenlyLog("[Wrenly] AX poller exited (cancelled)");
    }
    wrenlyLog("[Wrenly] Starting Accessibility poller");
    // The trust check is a synchronous call on the accessibility bus that can
    // stall for seconds: it runs on the task runner, and ticks that fall due
    // while a check is still out are skipped rather than piling more checks
    // onto a stalled bus. The ticks come from the poll scheduler and the
    // answers are weighed on the runner, so the main thread hears of a poll
    // only when the answer changed and for the status lines every 15th poll:
    // an idle application is not woken every 2 s.
    struct Poll {
        std::mutex mutex;
        bool last = false;  // guarded by `mutex`, as are the others
        std::uint64_t count = 0;
        bool checking = false;
        bool stopped = false;
    };
    auto poll = std::make_shared<Poll>();
    auto trustNow = [isTrusted = services_.isAccessibilityTrusted] {
        try {
            return isTrusted();
        } catch (...) {
            return false;
        }
    };
    // The first check only takes the state that later ones compare with.
    {
        std::lock_guard lock(poll->mutex);
        poll->checking = true;
        services_.runner->run([poll, trustNow](std::stop_token) {
            const bool initial = trustNow();
            std::lock_guard lock(poll->mutex);
            poll->checking = false;
            poll->last = initial;
        });
    }
    // On the runner's thread. The lock is held on to while posting, so that
    // nothing is posted once the poller has been stopped.
    auto pollOnce = [this, poll, trustNow, mainScheduler = &scheduler_,
                     alive = std::weak_ptr<bool>(alive_)](std::stop_token) {
        const bool current = trustNow();
        std::lock_guard lock(poll->mutex);
        poll->checking = false;
        if (poll->stopped) return;
        ++poll->count;
        if (poll->count % 15 == 0) {
            wrenlyLog("[Wrenly] AX poller alive (poll #" + std::to_string(poll->count) + ", granted=" + text(current) +
                      ")");
            mainScheduler->post([this, alive] {
                if (alive.lock()) services_.meetingManager->logDetectorState();
            });
        }
        if (current != poll->last) {
            mainScheduler->post([this, alive, current] {
                if (!alive.lock()) return;
                hasAccessibility = current;
                if (current) {
                    wrenlyLog("[Wrenly] Accessibility granted — re-registering hotkeys with CGEvent tap");
                    const AppSettings now = settings.get();
                    services_.hotkeyManager->registerHotkeys(now.hotkeyKeyCode, now.hotkeyModifiers);
                } else {
                    wrenlyLog("[Wrenly] Accessibility revoked");
                }
            });
        }
        poll->last = current;
    };
    platform::Scheduler& ticks = services_.pollScheduler ? *services_.pollScheduler : scheduler_;
    // The tick starts the check under the poll's lock, and the poller is
    // stopped under it before the runner goes: a tick on the poll
    // scheduler's thread never reaches a runner that has gone.
    auto tick = std::make_shared<platform::Subscription>(
        ticks.every(platform::Seconds(2.0), [poll, runner = services_.runner.get(), pollOnce] {
            std::lock_guard lock(poll->mutex);
            if (poll->stopped || poll->checking) return;
            poll->checking = true;
            runner->run(pollOnce);
        }));
    axPollerTask_ = platform::Subscription([poll, tick] {
        {
            std::lock_guard lock(poll->mutex);
            poll->stopped = true;
        }
        tick->cancel();
    });
}

// --- Meeting mirror ------------------------------------------------------

void AppState::observeMeetingState() {
    // A second start-up replaces the subscriptions instead of adding to them.
    meetingCancellables_.clear();
    auto& meetings = *services_.meetingManager;
    meetingCancellables_.push_back(meetings.phase().subscribe(
        [this](const MeetingManagerProtocol::Phase& value) { post([this, value] { applyMeetingPhase(value); }); }));
    meetingCancellables_.push_back(meetings.errorMessage().subscribe([this](const std::optional<std::string>& value) {
        if (!value) return;
        post([this, text = *value] {
            errorMessage = text;
            wrenlyLog("[Wrenly] Meeting error forwarded: " + text);
            after(6.0, [this, text] {
                if (errorMessage.get() == text) errorMessage = std::nullopt;
            });
        });
    }));
}

void AppState::applyMeetingPhase(MeetingManagerProtocol::Phase meetingPhase) {
    using Meeting = MeetingManagerProtocol::Phase;
    const bool showingMeeting = rawValue(phase.get()).starts_with("meeting");
    switch (meetingPhase) {
        case Meeting::idle:
            if (showingMeeting) phase = Phase::idle;
            break;
        case Meeting::detected:
            if (phase.get() == Phase::idle) phase = Phase::meetingDetected;
            break;
        case Meeting::recording: phase = Phase::meetingRecording; break;
        case Meeting::processing: phase = Phase::meetingProcessing; break;
        case Meeting::complete: phase = Phase::meetingComplete; break;
        case Meeting::error: {
            errorMessage = services_.meetingManager->errorMessage().get();
            if (showingMeeting) phase = Phase::idle;
            after(4.0, [this] {
                if (errorMessage.get() == services_.meetingManager->errorMessage().get()) errorMessage = std::nullopt;
            });
            break;
        }
    }
}

void AppState::startMeetingRecording() {
    if (!requireAuth()) return;
    wrenlyLog("[Wrenly] startMeetingRecording — current phase=" + std::string(rawValue(phase.get())));
    post([this] {
        services_.meetingManager->startRecording();
        wrenlyLog("[Wrenly] startMeetingRecording complete — phase=" + std::string(rawValue(phase.get())));
    });
}

void AppState::stopMeetingRecording() {
    wrenlyLog("[Wrenly] stopMeetingRecording — current phase=" + std::string(rawValue(phase.get())));
    post([this] {
        services_.meetingManager->stopRecording();
        wrenlyLog("[Wrenly] stopMeetingRecording complete — phase=" + std::string(rawValue(phase.get())));
    });
}

// --- Dictionary, shortcuts, engine -----------------------------------------

namespace {

template <typename T>
std::vector<T> withoutPositions(const std::vector<T>& list, const std::set<std::size_t>& positions) {
    std::vector<T> kept;
    kept.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!positions.contains(i)) kept.push_back(list[i]);
    return kept;
}

}  // namespace

AppState::StoreFailure AppState::saveSettings() {
    const AppSettings current = settings.get();
    return writeToStore("settings", [&] { storage_->saveSettings(current); });
}

// A record the store refused stays out of the list, so that what is shown is
// what the next start loads.
template <typename T>
AppState::StoreFailure AppState::appendStored(platform::Published<std::vector<T>>& list, const T& record,
                                              std::string_view what, const std::function<void()>& store) {
    if (auto failure = writeToStore(what, store)) return failure;
    auto records = list.get();
    records.push_back(record);
    list = std::move(records);
    return std::nullopt;
}

// Marks rows deleted in ascending order and stops at the first refusal: the
// store is then failing (locked, full), and each further try would only wait
// out the same time-out. Rows not marked stay listed.
template <typename T>
AppState::StoreFailure AppState::removeStored(platform::Published<std::vector<T>>& list,
                                              const std::set<std::size_t>& positions, std::string_view what,
                                              const std::function<void(const T&)>& markDeleted) {
    const auto records = list.get();
    std::set<std::size_t> removed;
    StoreFailure failure;
    for (const std::size_t position : positions) {
        if (position >= records.size()) continue;
        failure = writeToStore(what, [&] { markDeleted(records[position]); });
        if (failure) break;
        removed.insert(position);
    }
    list = withoutPositions(records, removed);
    return failure;
}

AppState::StoreFailure AppState::addWord(const CustomWord& word) {
    return appendStored(customWords, word, "word", [&] { storage_->addWord(word); });
}

AppState::StoreFailure AppState::addWords(const std::vector<CustomWord>& words) {
    std::vector<std::optional<std::string>> refusals;
    if (auto failure = writeToStore("words", [&] { refusals = storage_->addWords(words); })) return failure;
    auto listed = customWords.get();
    StoreFailure refused;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (!refusals[i]) {
            listed.push_back(words[i]);
            continue;
        }
        refused = refusals[i];
        wrenlyLog("[Wrenly] ERROR saving word: " + *refused);
        errorMessage = "Failed to save data: " + *refused;
    }
    if (listed.size() != customWords.get().size()) customWords = std::move(listed);
    return refused;
}

AppState::StoreFailure AppState::removeWord(const std::set<std::size_t>& positions) {
    return removeStored<CustomWord>(customWords, positions, "word removal",
                                    [this](const CustomWord& word) { storage_->deleteWord(word.id); });
}

AppState::StoreFailure AppState::addShortcut(const VoiceShortcut& shortcut) {
    return appendStored(shortcuts, shortcut, "shortcut", [&] { storage_->addShortcut(shortcut); });
}

AppState::StoreFailure AppState::removeShortcut(const std::set<std::size_t>& positions) {
    return removeStored<VoiceShortcut>(shortcuts, positions, "shortcut removal", [this](const VoiceShortcut& shortcut) {
        storage_->deleteShortcut(shortcut.id);
    });
}

void AppState::ensureParakeetLoaded() {
    OnDeviceEngine* engine = services_.parakeetEngine.get();
    if (engine->isLoaded.get() || engine->isDownloading()) return;
    wrenlyLog("[Wrenly] Lazy-loading Parakeet engine on demand");
    offMain<bool>(
        false, [engine](std::stop_token) { return engine->setup(OnDeviceEngine::defaultVersion); },
        [this](Outcome<bool> outcome) {
            const bool ready = outcome.value.value_or(false);
            parakeetReady = ready;
            if (ready) return;
            errorMessage = std::string("Parakeet model failed to load — falling back to Apple Speech");
            AppSettings changed = settings.get();
            changed.sttEngine = STTEngineType::appleSpeech;
            settings = changed;
            writeToStore("settings", [&] { storage_->saveSettings(changed); });
        });
}

}  // namespace rilo
