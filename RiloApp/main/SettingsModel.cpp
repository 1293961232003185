// The settings page's rows, saves, engine line and account card.
#include "RiloApp/main/SettingsModel.h"

#include <iostream>

#include "core/DesktopPlaces.h"

namespace rilo {

namespace {

template <typename Enum>
std::vector<std::string> displayNames() {
    std::vector<std::string> names;
    for (Enum each : EnumCases<Enum>::all) names.emplace_back(displayName(each));
    return names;
}

// The fields the page edits; a change of any other field is not the page's to save.
bool boundFieldsDiffer(const AppSettings& before, const AppSettings& after) {
    for (const auto* rows : {&generalToggleRows(), &calendarToggleRows()})
        for (const ToggleRowContent& row : *rows)
            if (before.*row.field != after.*row.field) return true;
    return before.dictationSuffix != after.dictationSuffix || before.sttEngine != after.sttEngine;
}

}  // namespace

const std::vector<ToggleRowContent>& generalToggleRows() {
    static const std::vector<ToggleRowContent> rows{
        {"Live Meeting Indicator", "Show recording indicator during meetings", &AppSettings::liveMeetingIndicator},
        {"Launch at Login", std::string("Start Wrenly when ") + desktop_places::systemName + " starts",
         &AppSettings::launchAtLogin},
        {"Show in Taskbar", "Show Wrenly icon in the taskbar", &AppSettings::showInDock},
        {"Always Show Pill", "Keep the dictation indicator visible", &AppSettings::showPillAlways},
        {"Auto-paste in Ask Mode", "Automatically paste AI responses", &AppSettings::autoPasteAskMode},
        {"Private Mode", "Don't save dictation history", &AppSettings::privateMode},
        {"Press Enter After Dictation", "Send a Return keystroke after text is inserted (useful for chat apps)",
         &AppSettings::autoEnterAfterDictation},
    };
    return rows;
}

const std::vector<ToggleRowContent>& calendarToggleRows() {
    static const std::vector<ToggleRowContent> rows{
        {"Show Upcoming in System Tray", "Display next meeting in the system tray",
         &AppSettings::showUpcomingInMenuBar},
        {"Show Events Without Participants", "Include personal events without other attendees",
         &AppSettings::showEventsWithNoParticipants},
    };
    return rows;
}

TextRow afterDictationRow() {
    return {"After Dictation", "Automatically append a character after each dictation"};
}

TextRow speechEngineRow() {
    return {"Speech Engine", "Choose between Apple Speech (cloud-assisted) or Parakeet (100% on-device, ~2.5% WER)"};
}

std::string calendarIntegrationText() {
    return "Wrenly reads your calendar from your desktop's iCalendar files. Grant access to them in Settings to see "
           "upcoming meetings.";
}

std::vector<std::string> dictationSuffixOptions() {
    return displayNames<DictationSuffix>();
}

std::vector<std::string> speechEngineOptions() {
    return displayNames<STTEngineType>();
}

EngineStatusLine engineStatusLine(STTEngineType engine, bool isDownloading, const std::string& downloadProgress,
                                  bool parakeetReady) {
    using Kind = EngineStatusLine::Kind;
    if (engine != STTEngineType::parakeet) return {};
    if (isDownloading) return {Kind::downloading, downloadProgress};
    if (parakeetReady) return {Kind::ready, "Parakeet TDT ready — running 100% on device"};
    return {Kind::notLoaded, "Model not loaded yet — will download ~400 MB on first use"};
}

std::vector<HotkeyRowContent> hotkeyRows(const std::function<std::string(std::uint16_t)>& keyLabel) {
    // The default keys: fn (dictation), control and option with A (Ask).
    constexpr std::uint16_t function = 63, control = 59, option = 58, letterA = 0;
    return {
        {"Dictation", "Hold to record, release to insert", {keyLabel(function)}},
        {"Ask Mode", "Select text in any app, then press", {keyLabel(control), keyLabel(option), keyLabel(letterA)}},
        {"Hands-free Toggle", "Toggle continuous dictation on/off", {keyLabel(function), "Space"}},
    };
}

SettingsModel::SettingsModel(AppState& appState, Services services, TaskRunner& runner,
                             platform::Scheduler& mainScheduler)
    : appState_(appState), services_(std::move(services)), runner_(runner), mainScheduler_(mainScheduler) {
    settingsWatch_ = appState_.settings.subscribe([this](const AppSettings& settings) { settingsChanged(settings); });
}

void SettingsModel::setFlag(bool AppSettings::*field, bool value) {
    AppSettings changed = appState_.settings.get();
    changed.*field = value;
    appState_.settings = changed;
}

void SettingsModel::setDictationSuffix(DictationSuffix suffix) {
    AppSettings changed = appState_.settings.get();
    changed.dictationSuffix = suffix;
    appState_.settings = changed;
}

void SettingsModel::setEngine(STTEngineType engine) {
    AppSettings changed = appState_.settings.get();
    changed.sttEngine = engine;
    appState_.settings = changed;
}

// Whatever changed a field (a control here, the engine's fallback) saves the
// whole record, so that what is shown is what the next start loads.
void SettingsModel::settingsChanged(const AppSettings& settings) {
    const std::optional<AppSettings> before = std::exchange(shown_, settings);
    if (!before || !boundFieldsDiffer(*before, settings)) return;
    saveFailure = appState_.saveSettings();
    if (settings.sttEngine != before->sttEngine && settings.sttEngine == STTEngineType::parakeet)
        appState_.ensureParakeetLoaded();
}

EngineStatusLine SettingsModel::engineStatus() const {
    OnDeviceEngine& engine = appState_.parakeetEngine();
    return engineStatusLine(appState_.settings.get().sttEngine, engine.isDownloading(), engine.downloadProgress(),
                            appState_.parakeetReady.get());
}

AccountCard SettingsModel::account() const {
    if (const auto profile = userProfile.get()) return {AccountCard::State::profile, profile->fullName, profile->email};
    if (!services_.isLoggedIn()) return {};
    return {AccountCard::State::signedIn, appState_.settings.get().userName.value_or("Signed in"), {}};
}

void SettingsModel::loadProfile() {
    if (!services_.isLoggedIn() || userProfile.get()) return;
    runner_.run([fetch = services_.fetchProfile, scheduler = &mainScheduler_, weakAlive = std::weak_ptr<int>(alive_),
                 this](std::stop_token stop) {
        try {
            UserProfile profile = fetch(stop);
            scheduler->post([weakAlive, this, profile = std::move(profile)] {
                if (weakAlive.lock()) userProfile = profile;
            });
        } catch (const std::exception& failure) {
            // One write, so that the store's statement trace on the same
            // stream never splits the line.
            std::cout << (std::string("Profile load failed: ") + failure.what() + "\n") << std::flush;
        }
    });
}

void SettingsModel::signOut() {
    services_.logout();
    userProfile = std::nullopt;
}

}  // namespace rilo
