// The General tab: two dictation switches, the application's four keyboard
// shortcuts as fixed text, and the user's name for "{{name}}" in voice
// shortcuts. A switch change saves the whole settings record; the name is
// written into the settings as it is typed and saved when its editing ends
// (Return, focus leaving, the tab or window closing) or with the next switch
// change. A save the store refuses is shown at the top of the tab; the switch
// keeps its new position.
#pragma once

#include <QLineEdit>
#include <QWidget>
#include <vector>

#include "RiloApp/preferences/PreferencesForm.h"
#include "RiloApp/state/AppState.h"

namespace rilo {

class GeneralPreferencesView : public QWidget {
public:
    explicit GeneralPreferencesView(AppState& appState, QWidget* parent = nullptr);
    ~GeneralPreferencesView() override;

    // The four rows of "Keyboard Shortcuts": keys, action, detail. Keys that
    // name the dictation key or a modifier use this keyboard's names for them.
    struct Shortcut {
        QString keys;
        QString action;
        QString detail;
    };
    [[nodiscard]] static std::vector<Shortcut> keyboardShortcuts();

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void showSettings(const AppSettings& settings);
    void switchChanged();
    void nameEdited(const QString& text);
    void saveTypedName();
    void save();

    AppState& appState_;
    ToggleSwitch* clipboardFallback_ = nullptr;
    ToggleSwitch* autoLearnWords_ = nullptr;
    QLineEdit* userName_ = nullptr;
    StoreNotice* notice_ = nullptr;
    bool nameUnsaved_ = false;

    platform::Subscription settingsWatch_;  // last: ends before the widgets go
};

}  // namespace rilo
