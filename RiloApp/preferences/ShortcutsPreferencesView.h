// The Shortcuts tab: adds voice shortcuts (a spoken command and the text
// that replaces it, with "{{date}}", "{{clipboard}}" and "{{name}}" filled in
// at dictation) and lists them, the expansion cut to two lines. Shortcuts
// are added and deleted through `AppState`; one the store refused is not
// listed, the notice at the top says why, and the typed fields stay. Return
// in a field adds nothing.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "RiloApp/preferences/PreferencesForm.h"
#include "RiloApp/preferences/RecordList.h"
#include "RiloApp/state/AppState.h"
#include "platform/foundation/Clock.h"

namespace rilo {

class ShortcutsPreferencesView : public QWidget {
public:
    // The command in double quotes is the row's Qt::DisplayRole.
    enum Role { expansionRole = Qt::UserRole + 1 };

    static constexpr int expansionLineLimit = 2;

    ShortcutsPreferencesView(AppState& appState, const platform::Clock& clock, QWidget* parent = nullptr);

    // The "Add Shortcut" button's action.
    void addShortcut();
    // The expansion's lines as row `row` shows them at the list's width.
    [[nodiscard]] QStringList expansionLinesShown(int row) const;

private:
    AppState& appState_;
    const platform::Clock& clock_;
    QLineEdit* newCommand_ = nullptr;
    QLineEdit* newExpansion_ = nullptr;
    QPushButton* add_ = nullptr;
    StoreNotice* notice_ = nullptr;
    RecordListView* list_ = nullptr;
    RecordListModel<VoiceShortcut>* model_ = nullptr;

    platform::Subscription shortcutsWatch_;  // last: ends before the widgets go
};

}  // namespace rilo
