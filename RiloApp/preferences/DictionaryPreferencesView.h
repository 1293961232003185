// The Dictionary tab: adds custom words, each with an optional phonetic
// spelling and context, and lists the dictionary with its use counts. Words
// are added and deleted through `AppState`; a word the store refused is not
// listed, the notice at the top says why, and the typed fields stay so that
// the word can be added again. Return in a field adds nothing.
#pragma once

#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include "RiloApp/preferences/PreferencesForm.h"
#include "RiloApp/preferences/RecordList.h"
#include "RiloApp/state/AppState.h"
#include "platform/foundation/Clock.h"

namespace rilo {

class DictionaryPreferencesView : public QWidget {
public:
    // What a row shows besides the word (Qt::DisplayRole); each is invalid
    // where the row shows nothing of it.
    enum Role {
        phoneticRole = Qt::UserRole + 1,  // the line under the word
        contextRole,                      // the badge
        countRole,                        // "×" and the use count
    };

    DictionaryPreferencesView(AppState& appState, const platform::Clock& clock, QWidget* parent = nullptr);

    // The "Add" button's action.
    void addWord();

private:
    AppState& appState_;
    const platform::Clock& clock_;
    QLineEdit* newWordText_ = nullptr;
    QLineEdit* newWordPhonetic_ = nullptr;
    QLineEdit* newWordContext_ = nullptr;
    QPushButton* add_ = nullptr;
    StoreNotice* notice_ = nullptr;
    RecordListModel<CustomWord>* model_ = nullptr;

    platform::Subscription wordsWatch_;  // last: ends before the widgets go
};

}  // namespace rilo
