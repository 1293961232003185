// The main window's "My Notes" page: the web service's notes with a search
// over their titles, a row to create a note by title, and a delete button
// per note. Its state lives in NotesModel; the page reflects it and forwards
// what the user does.
#pragma once

#include <QWidget>
#include <vector>

#include "RiloApp/main/MainWindowContext.h"
#include "RiloApp/main/NotesModel.h"

class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace rilo {

class NotesContent : public QWidget {
public:
    explicit NotesContent(const MainWindowContext& context, QWidget* parent = nullptr);
    ~NotesContent() override;

    [[nodiscard]] NotesModel& model() { return model_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void subscribe();
    void showCreateRow();
    void showContent();

    NotesModel model_;
    bool appeared_ = false;

    QLineEdit* search_ = nullptr;
    QWidget* createRow_ = nullptr;
    QLineEdit* titleField_ = nullptr;
    QPushButton* createButton_ = nullptr;
    QVBoxLayout* contentLayout_ = nullptr;
    QWidget* content_ = nullptr;

    std::vector<platform::Subscription> subscriptions_;  // last: end before the widgets go
};

}  // namespace rilo
