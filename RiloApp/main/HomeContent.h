// The main window's home page: the greeting, the two voice-mode cards, three
// statistics, a permission banner, an error or set-up banner, the meeting
// slot, the five newest notes of the web service and the five newest
// dictations. It follows the application state's published values it shows
// and nothing else; the notes are asked for once per page while signed in.
#pragma once

#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "RiloApp/main/HomeMeetingModel.h"
#include "RiloApp/main/HomeModel.h"
#include "RiloApp/main/MainWindowContext.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace rilo {

class HistoryRow;

class HomeContent : public QWidget {
public:
    explicit HomeContent(const MainWindowContext& context, QWidget* parent = nullptr);
    ~HomeContent() override;

    [[nodiscard]] RecentNotesLoader& notesLoader() { return notesLoader_; }
    // The slot below the status banners that holds the meeting element; hidden
    // while the phase and the calendar give it nothing to show.
    [[nodiscard]] QWidget* meetingSlot() const { return meetingSlot_; }
    // The meeting element for the phase as it is now; none when there is nothing to show.
    [[nodiscard]] QWidget* meetingBanner();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void build();
    void subscribe();
    void showGreeting();
    void showStatistics();
    void showPermissionBanner();
    void showStatusBanner();
    void showRecentNotes();
    void showRecentDictations();
    void showMeetingBanner();
    [[nodiscard]] HomeMeetingContent meetingContent() const;

    QWidget* modeCard(bool dictation);
    QWidget* permissionBanner(PermissionBanner which);
    QWidget* alertBanner(const std::string& message);
    QWidget* loadingBanner(const std::string& progress);

    MainWindowContext context_;
    RecentNotesLoader notesLoader_;
    HomeMeetingActions meetingActions_;

    QLabel* greeting_ = nullptr;
    QHBoxLayout* pills_ = nullptr;
    QWidget* permissionSlot_ = nullptr;
    QWidget* statusSlot_ = nullptr;
    QWidget* meetingSlot_ = nullptr;
    QWidget* notesSlot_ = nullptr;
    QWidget* historySlot_ = nullptr;

    std::optional<PermissionBanner> shownPermission_;
    std::optional<std::pair<StatusBanner, std::string>> shownStatus_;
    std::optional<HomeMeetingContent> shownMeeting_;
    QWidget* historyList_ = nullptr;           // the card of rows, while there are rows
    std::map<std::string, HistoryRow*> rows_;  // by entry id, so a row keeps its state

    std::vector<platform::Subscription> subscriptions_;  // last: end before the widgets go
};

}  // namespace rilo
