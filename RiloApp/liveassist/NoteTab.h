// The meeting panel's "Note" tab: the suggestions and answers of the live-
// assist service as short note entries, each headed by the other party and
// the meeting's elapsed time, or a waiting state until the meeting has its
// first words or the service its first item. It only reads.
#pragma once

#include <QWidget>
#include <memory>
#include <vector>

#include "RiloApp/liveassist/KeyedColumn.h"
#include "RiloApp/state/MeetingManagerProtocol.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace rilo {

class ClampedText;

// One note entry: "Them", the shared elapsed time, and the item's content
// cut to five lines.
class NoteEntry final : public QWidget {
public:
    static constexpr int contentLines = 5;

    explicit NoteEntry(LiveAssistItem item, QWidget* parent = nullptr);
    void showElapsed(const QString& elapsed);

    [[nodiscard]] const LiveAssistItem& item() const { return item_; }
    [[nodiscard]] QString elapsed() const;
    [[nodiscard]] const ClampedText& content() const { return *content_; }

private:
    LiveAssistItem item_;
    QLabel* elapsed_ = nullptr;
    ClampedText* content_ = nullptr;
};

class NoteTab final : public QWidget {
public:
    // The meeting manager and the service must outlive the tab.
    NoteTab(MeetingManagerProtocol& meetingManager, LiveAssistServiceProtocol& liveAssistService,
            QWidget* parent = nullptr);
    ~NoteTab() override;

    // What the tab shows now, for its tests.
    [[nodiscard]] bool showsEmptyState() const;
    [[nodiscard]] const std::vector<NoteEntry*>& entries() const { return entries_->cards(); }
    [[nodiscard]] bool showsExplanation() const;

private:
    void refresh();

    MeetingManagerProtocol& meetingManager_;
    LiveAssistServiceProtocol& liveAssistService_;
    std::vector<LiveAssistItem> items_;
    bool hasTranscript_ = false;
    QString elapsed_;

    QScrollArea* scroll_ = nullptr;
    QWidget* emptyState_ = nullptr;
    QWidget* list_ = nullptr;
    QVBoxLayout* listColumn_ = nullptr;
    QWidget* explanation_ = nullptr;
    std::unique_ptr<KeyedColumn<NoteEntry>> entries_;
    std::vector<platform::Subscription> subscriptions_;
};

}  // namespace rilo
