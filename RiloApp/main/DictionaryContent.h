// The main window's dictionary page: the number of custom words, the sync
// button while signed in, the add field, and either the empty state or the
// list of words with their phonetic spellings. The list is a model and a view,
// so thousands of words cost one widget. Words and spellings are shown as
// plain text.
#pragma once

#include <QWidget>
#include <vector>

#include "RiloApp/main/DictionaryModel.h"
#include "RiloApp/main/MainWindowContext.h"
#include "RiloApp/preferences/RecordList.h"

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QVariantAnimation;

namespace rilo {

class ShownMotion;

class DictionaryContent : public QWidget {
public:
    // The phonetic spelling a row shows on its right (invalid when none).
    static constexpr int phoneticRole = Qt::UserRole + 1;

    explicit DictionaryContent(const MainWindowContext& context, QWidget* parent = nullptr);
    ~DictionaryContent() override;

    [[nodiscard]] DictionaryModel& model() { return model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    QWidget* buildHeader();
    QWidget* buildAddRow();
    QWidget* buildEmptyState();
    QWidget* buildWordList();
    void subscribe();
    void addWord();
    void showWords(const std::vector<CustomWord>& words);
    void showSyncButton();
    void showSyncing(bool syncing);
    void showAddButton();
    void drawSyncIcon(qreal degrees);

    MainWindowContext context_;
    DictionaryModel model_;

    QLabel* count_ = nullptr;
    QPushButton* syncButton_ = nullptr;
    QLabel* syncIcon_ = nullptr;
    QVariantAnimation* spin_ = nullptr;
    ShownMotion* spinning_ = nullptr;  // the sync icon's turn, while it can be seen
    QLineEdit* newWord_ = nullptr;
    QPushButton* addButton_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* listArea_ = nullptr;
    QWidget* card_ = nullptr;
    QListView* list_ = nullptr;
    RecordListModel<CustomWord>* words_ = nullptr;

    std::vector<platform::Subscription> subscriptions_;  // last: end before the widgets go
};

}  // namespace rilo
