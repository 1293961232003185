// Stand-ins for the services the application state drives: they record what
// they were asked and answer what the test scripts. The task runner runs
// background work only when the test says so, which keeps virtual time exact.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "RiloApp/state/AppState.h"
#include "core/RiloError.h"
#include "tests/support/ManualTaskRunner.h"

namespace testsupport {

struct FakeRecorder final : rilo::RecorderPort {
    std::optional<rilo::RecordingBytes> recording = rilo::RecordingBytes(3200, 0);  // 0.05 s of silence
    bool startFails = false;
    bool microphone = true;
    bool recording_ = false;
    int starts = 0, stops = 0, preWarms = 0;
    std::shared_ptr<rilo::LevelStream> levels;
    BufferCallback bufferCallback;

    std::shared_ptr<rilo::LevelStream> startRecording() override {
        ++starts;
        if (startFails) return rilo::LevelStream::makeFinished();
        recording_ = true;
        levels = rilo::LevelStream::make();
        return levels;
    }
    std::optional<rilo::RecordingBytes> stopRecording() override {
        ++stops;
        if (!recording_) return std::nullopt;
        recording_ = false;
        if (levels) levels->finish();
        return recording;
    }
    bool isRecording() const override { return recording_; }
    void setBufferCallback(BufferCallback callback) override { bufferCallback = std::move(callback); }
    void preWarm() override { ++preWarms; }
    bool hasMicrophonePermission() override { return microphone; }
    bool requestMicrophonePermission() override { return microphone; }
};

// A batch engine that answers from a script; an empty script answer throws.
template <typename Base>
struct ScriptedEngine final : Base {
    std::string transcript = "hello world";
    std::optional<std::string> failure;  // thrown as a transcription failure
    bool setupResult = true;
    int transcriptions = 0;
    std::function<void()> duringSetup;

    explicit ScriptedEngine(bool loaded = true) { this->isLoaded = loaded; }
    bool setup() override {
        if (duringSetup) duringSetup();
        this->isLoaded = setupResult;
        return setupResult;
    }
    std::string transcribe(std::span<const std::uint8_t>, int) override {
        ++transcriptions;
        if (failure) throw rilo::RiloError::transcriptionFailed(*failure);
        return transcript;
    }
};

struct FakeOnDeviceEngine final : rilo::OnDeviceEngine {
    std::string transcript = "on device words";
    bool setupResult = true;
    bool downloading = false;
    std::string progress;
    std::vector<std::string> setups;

    explicit FakeOnDeviceEngine(bool loaded = false) { isLoaded = loaded; }
    bool setup() override { return setup(defaultVersion); }
    bool setup(const std::string& version) override {
        setups.push_back(version);
        isLoaded = setupResult;
        return setupResult;
    }
    bool isDownloading() const override { return downloading; }
    std::string downloadProgress() const override { return progress; }
    std::string transcribe(std::span<const std::uint8_t>, int) override { return transcript; }
};

struct FakeInjector final : rilo::DictationInjector {
    struct Call {
        std::string kind;  // "ax", "clipboard", "enter"
        std::string text;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls;
    bool trusted = true;
    bool axFails = false;
    bool clipboardFails = false;
    int accessibilityRequests = 0;
    rilo::AppContext context{std::string("org.gnome.Evolution"), std::string("Evolution"), rilo::ContextType::email};
    std::optional<std::string> selection;
    std::function<void(std::function<void(std::optional<std::string>)>)> onCapture;  // default: answer at once
    std::function<void(const std::string&)> onInsert;

    void injectText(const std::string& text) override {
        calls.push_back({"ax", text});
        if (axFails) throw rilo::RiloError::injectionFailed("no focused element");
        if (onInsert) onInsert(text);
    }
    void injectViaClipboard(const std::string& text) override {
        calls.push_back({"clipboard", text});
        if (clipboardFails) throw rilo::RiloError::injectionFailed("paste refused");
        if (onInsert) onInsert(text);
    }
    rilo::AppContext getFocusedAppContext() override { return context; }
    bool hasAccessibilityPermission() override { return trusted; }
    void requestAccessibilityPermission() override { ++accessibilityRequests; }
    bool simulateEnter() override {
        calls.push_back({"enter", ""});
        return true;
    }
    void captureSelectedTextViaClipboard(std::function<void(std::optional<std::string>)> completion) override {
        if (onCapture)
            onCapture(std::move(completion));
        else
            completion(selection);
    }
};

struct FakeHotkeys final : rilo::HotkeyPort {
    Callbacks callbacks;
    int registrations = 0;
    int toggleClears = 0;
    void setCallbacks(Callbacks c) override { callbacks = std::move(c); }
    void registerHotkeys(std::uint16_t, std::uint64_t) override { ++registrations; }
    void clearToggleMode() override { ++toggleClears; }
};

struct FakeWebService final : rilo::WebServicePort {
    bool loggedIn = true;
    std::optional<std::string> polishAnswer;  // nothing: the request fails
    std::vector<std::string> polished;        // texts sent
    std::string lastContext;
    std::vector<std::string> lastWords;
    int heartbeats = 0;

    bool isLoggedIn() override { return loggedIn; }
    void sendDeviceHeartbeat(std::stop_token) override { ++heartbeats; }
    std::string polish(const std::string& text, const std::string& context, const std::vector<std::string>& words,
                       std::stop_token) override {
        polished.push_back(text);
        lastContext = context;
        lastWords = words;
        if (!polishAnswer) throw std::runtime_error("Polish failed");
        return *polishAnswer;
    }
    std::string askTransform(const std::string&, const std::string&, const std::string&, std::stop_token) override {
        throw std::runtime_error("Ask failed");
    }
    std::string analyzeImage(const std::string&, const std::optional<std::string>&, std::stop_token) override {
        throw std::runtime_error("Image analysis failed");
    }
    rilo::LiveAssistResult liveAssist(const std::string&, const std::optional<std::string>&,
                                      const std::vector<std::string>&, bool, std::stop_token) override {
        throw std::runtime_error("Live assist failed");
    }

    // Meeting notes: each call is recorded; createNote answers `noteId`.
    struct CreatedNote {
        std::string title;
        std::optional<std::string> rawNotes;
        std::vector<std::string> participants;
        std::optional<double> durationSeconds;
        std::optional<std::string> meetingApp;
        std::optional<std::vector<nlohmann::json>> segments;
    };
    std::vector<CreatedNote> createdNotes;
    std::optional<std::string> noteId = std::string("note-1");
    std::vector<std::string> summaryRequests, scorecardRequests;
    rilo::NoteCreation createNote(const std::string& title, const std::optional<std::string>& rawNotes,
                                  const std::vector<std::string>& participants, std::optional<double> durationSeconds,
                                  const std::optional<std::string>& meetingApp,
                                  const std::optional<std::vector<nlohmann::json>>& segments,
                                  std::stop_token) override {
        createdNotes.push_back({title, rawNotes, participants, durationSeconds, meetingApp, segments});
        return {noteId, noteId ? 201 : 500};
    }
    void generateScorecard(const std::string& id, std::stop_token) override { scorecardRequests.push_back(id); }
    void requestNoteSummary(const std::string& id, std::stop_token) override { summaryRequests.push_back(id); }
};

struct FakeWorkspace final : platform::Workspace {
    std::optional<platform::RunningApplication> frontmost =
        platform::RunningApplication{std::string("org.gnome.Evolution"), std::string("Evolution"), 42, 7};
    std::vector<platform::RunningApplication> activations;
    std::optional<platform::RunningApplication> frontmostApplication() override { return frontmost; }
    std::vector<platform::RunningApplication> runningApplications() override { return {}; }
    bool activate(const platform::RunningApplication& application) override {
        activations.push_back(application);
        return true;
    }
};

struct FakeClipboard final : platform::Clipboard {
    std::optional<std::string> current;
    std::uint64_t changes = 0;
    platform::ClipboardContents contents() override {
        if (!current) return {};
        return {{{"text/plain", *current}}};
    }
    std::optional<std::string> text() override { return current; }
    void setText(const std::string& text) override {
        current = text;
        ++changes;
    }
    void setContents(const platform::ClipboardContents& contents) override {
        current = contents.empty() ? std::nullopt : std::optional<std::string>(contents.formats.front().second);
        ++changes;
    }
    void clear() override {
        current.reset();
        ++changes;
    }
    std::uint64_t changeCount() override { return changes; }
};

struct FakeScreenCapture final : rilo::ScreenCapture {
    std::optional<std::vector<std::uint8_t>> image = std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF, 0xE0, 'J', 'F'};
    std::vector<double> qualities;
    std::optional<std::vector<std::uint8_t>> captureMainDisplayJPEG(double quality) override {
        qualities.push_back(quality);
        return image;
    }
};

struct FakeMeetingManager final : rilo::MeetingManagerProtocol {
    platform::Published<Phase> phase_{Phase::idle};
    platform::Published<std::optional<std::string>> error_{std::nullopt};
    platform::Published<std::shared_ptr<const rilo::MeetingNote>> note_{nullptr};
    int configures = 0, initializations = 0, detectorLines = 0;

    void configure(rilo::RecorderPort&, rilo::SpeechEngineProtocol&) override { ++configures; }
    void initialize(std::function<void()> completion) override {
        ++initializations;
        completion();
    }
    void logDetectorState() override { ++detectorLines; }
    platform::Published<Phase>& phase() override { return phase_; }
    platform::Published<std::optional<std::string>>& errorMessage() override { return error_; }
    platform::Published<std::shared_ptr<const rilo::MeetingNote>>& currentNote() override { return note_; }
    void startRecording() override { ++starts; }
    void stopRecording() override { ++stops; }
    void reset() override {
        ++resets;
        note_ = nullptr;
        phase_ = Phase::idle;
    }

    // What the floating indicator and the home page read; at rest until a test sets it.
    std::string status = "No active meeting";
    std::optional<std::string> app;
    std::optional<DetectedEvent> event;
    float systemLevel = 0, micLevel = 0;
    std::optional<rilo::CalendarEvent> next;
    platform::Published<int> revision{0};  // bumped by a test after changing the values above
    int starts = 0, stops = 0, dismissals = 0, resets = 0;
    std::string statusText() const override { return status; }
    float systemAudioLevel() const override { return systemLevel; }
    float micAudioLevel() const override { return micLevel; }
    std::optional<rilo::CalendarEvent> nextEvent() const override { return next; }
    std::vector<platform::Subscription> observeChanges(std::function<void()> changed) override {
        std::vector<platform::Subscription> subscriptions;
        subscriptions.push_back(revision.subscribe([changed](int) { changed(); }));
        subscriptions.push_back(phase_.subscribe([changed](Phase) { changed(); }));
        subscriptions.push_back(note_.subscribe([changed](const auto&) { changed(); }));
        return subscriptions;
    }
    void changed() { revision = revision.get() + 1; }
    std::optional<std::string> detectedApp() const override { return app; }
    std::optional<DetectedEvent> detectedEvent() const override { return event; }
    platform::Published<std::string> transcript_{std::string()};
    platform::Published<std::string>& liveTranscript() override { return transcript_; }
    void dismissDetection() override {
        ++dismissals;
        app.reset();
        event.reset();
        phase_ = Phase::idle;
    }
};

// The application state's services with a fake for every engine and desktop
// part, over a real store at `databaseURL`; callers replace what they measure
// or drive themselves. The references must outlive the state.
inline rilo::AppState::Services fakeServices(std::filesystem::path databaseURL, platform::SecretStore& secrets,
                                             platform::Scheduler& scheduler, rilo::WebServicePort& web,
                                             platform::Workspace& workspace, platform::Clipboard& clipboard,
                                             platform::NotificationCenter& notifications) {
    rilo::AppState::Services services;
    services.databaseURL = std::move(databaseURL);
    services.secrets = &secrets;
    services.scheduler = &scheduler;
    services.audioRecorder = std::make_unique<FakeRecorder>();
    services.speechEngine = std::make_unique<ScriptedEngine<rilo::SpeechEngineProtocol>>();
    services.parakeetEngine = std::make_unique<FakeOnDeviceEngine>();
    services.textInjector = std::make_unique<FakeInjector>();
    services.hotkeyManager = std::make_unique<FakeHotkeys>();
    services.apiClient = &web;
    services.workspace = &workspace;
    services.clipboard = &clipboard;
    services.isAccessibilityTrusted = [] { return true; };
    services.screenCapture = std::make_unique<FakeScreenCapture>();
    services.notifications = &notifications;
    return services;
}

}  // namespace testsupport
