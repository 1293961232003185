// The settings page's decisions, apart from its widgets: the rows of each
// tab, saving the whole settings record whenever one of the page's fields
// changes, the speech engine's status line, the account card's state with
// its profile fetch and sign-out, and the permission lines. One model lives
// as long as one showing of the page, on the main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "RiloApp/state/AppState.h"
#include "core/TaskRunner.h"
#include "core/AppSettings.h"
#include "platform/foundation/Published.h"
#include "platform/foundation/Scheduler.h"
#include "service/RiloAPIRecords.h"

namespace rilo {

// A switch row: its texts and the flag of the settings it is bound to.
struct ToggleRowContent {
    std::string title;
    std::string description;
    bool AppSettings::*field;
};

inline constexpr std::array<const char*, 4> settingsTabs{"General", "Profile", "Hotkeys", "Calendar"};

// The General tab's switches, top to bottom, with the picker rows' places
// between them given by `generalPickerRowBefore`.
[[nodiscard]] const std::vector<ToggleRowContent>& generalToggleRows();
// The "After Dictation" picker comes before this switch (by index).
inline constexpr std::size_t generalPickerRowBefore = 6;
[[nodiscard]] const std::vector<ToggleRowContent>& calendarToggleRows();

struct TextRow {
    std::string title;
    std::string description;
};
[[nodiscard]] TextRow afterDictationRow();
[[nodiscard]] TextRow speechEngineRow();
[[nodiscard]] std::string calendarIntegrationText();

// The options of the two pickers, in the order shown.
[[nodiscard]] std::vector<std::string> dictationSuffixOptions();
[[nodiscard]] std::vector<std::string> speechEngineOptions();

// What the engine section shows below its picker.
struct EngineStatusLine {
    enum class Kind { none, downloading, ready, notLoaded };
    Kind kind = Kind::none;
    std::string text;
    bool operator==(const EngineStatusLine&) const = default;
};
[[nodiscard]] EngineStatusLine engineStatusLine(STTEngineType engine, bool isDownloading,
                                                const std::string& downloadProgress, bool parakeetReady);

struct HotkeyRowContent {
    std::string title;
    std::string description;
    std::vector<std::string> keys;
};
// Fixed rows: they name the default keys whatever the settings hold, each
// key as `keyLabel` calls the key of that key code on this desktop.
[[nodiscard]] std::vector<HotkeyRowContent> hotkeyRows(const std::function<std::string(std::uint16_t)>& keyLabel);

// The Account card: the loaded profile, else the session's name, else none.
struct AccountCard {
    enum class State { signedOut, signedIn, profile };
    State state = State::signedOut;
    std::string name;
    std::string email;  // only with a profile
    bool operator==(const AccountCard&) const = default;
};

inline constexpr const char* appVersionText = "0.1.0";

class SettingsModel {
public:
    struct Services {
        std::function<bool()> isLoggedIn;
        std::function<UserProfile(std::stop_token)> fetchProfile;
        std::function<void()> logout;
        std::function<bool()> accessibilityTrusted;
        std::function<void()> quit;
    };

    // Watches the settings from now on; their current values are the first
    // display and save nothing.
    SettingsModel(AppState& appState, Services services, TaskRunner& runner, platform::Scheduler& mainScheduler);
    SettingsModel(const SettingsModel&) = delete;
    SettingsModel& operator=(const SettingsModel&) = delete;

    // The controls write straight into the settings; the watch saves them.
    void setFlag(bool AppSettings::*field, bool value);
    void setDictationSuffix(DictationSuffix suffix);
    void setEngine(STTEngineType engine);

    // Read afresh at each evaluation of the page.
    [[nodiscard]] EngineStatusLine engineStatus() const;
    [[nodiscard]] AccountCard account() const;
    [[nodiscard]] bool accessibilityGranted() const { return services_.accessibilityTrusted(); }
    [[nodiscard]] bool voiceRecognitionReady() const { return appState_.isModelLoaded.get(); }

    // On each showing of the page: fetches the profile while signed in and
    // none is loaded. A failure prints one line on standard output.
    void loadProfile();
    void signOut();
    void quit() { services_.quit(); }

    // Set whenever a profile arrives.
    platform::Published<std::optional<UserProfile>> userProfile{std::nullopt};
    // The store's error text of the last save, none after one that worked.
    platform::Published<std::optional<std::string>> saveFailure{std::nullopt};

private:
    void settingsChanged(const AppSettings& settings);

    AppState& appState_;
    Services services_;
    TaskRunner& runner_;
    platform::Scheduler& mainScheduler_;
    std::optional<AppSettings> shown_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // expires with the page
    platform::Subscription settingsWatch_;                   // last: ends before the rest
};

}  // namespace rilo
